#pragma once
// Message framing (RFC 9420 section 6): the content every handshake and application message
// carries, its signature and confirmation tag, and the two protections that put it on the wire:
// PublicMessage (membership tag) and PrivateMessage (content and sender data encrypted with the
// epoch's secret tree).
//
// struct {
//     opaque group_id<V>;
//     uint64 epoch;
//     Sender sender;
//     opaque authenticated_data<V>;
//     ContentType content_type;
//     select (FramedContent.content_type) {
//         case application: opaque application_data<V>;
//         case proposal:    Proposal proposal;
//         case commit:      Commit commit;
//     };
// } FramedContent;
//
// struct {
//     opaque signature<V>;
//     select (FramedContent.content_type) { case commit: MAC confirmation_tag; ... };
// } FramedContentAuthData;
//
// struct { WireFormat wire_format; FramedContent content; FramedContentAuthData auth; } AuthenticatedContent;

#include <array>
#include <cstdint>
#include <variant>

#include "mls/cipher_suite.hpp"
#include "mls/commit.hpp"
#include "mls/group_context.hpp"
#include "mls/proposals.hpp"
#include "mls/secret_tree.hpp"
#include "mls/tls_codec.hpp"
#include "mls/tree_math.hpp"

namespace vez_crypto_core::mls {

enum class WireFormat : std::uint16_t {
  public_message = 1,
  private_message = 2,
  welcome = 3,
  group_info = 4,
  key_package = 5,
};

enum class ContentType : std::uint8_t { application = 1, proposal = 2, commit = 3 };

enum class SenderType : std::uint8_t { member = 1, external = 2, new_member_proposal = 3, new_member_commit = 4 };

// struct { SenderType sender_type; select { member: uint32 leaf_index; external: uint32
//   sender_index; new_member_*: struct{}; }; } Sender;
struct Sender {
  SenderType sender_type = SenderType::member;
  std::uint32_t index = 0;  // leaf_index or sender_index

  static Sender member(LeafIndex leaf) { return {SenderType::member, leaf.value}; }
  void tls_write(tls::Writer& w) const;
  static Sender tls_read(tls::Reader& r);
  bool operator==(const Sender&) const = default;
};

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  // In ContentType order: application data, proposal, commit.
  std::variant<Bytes, Proposal, Commit> content;

  [[nodiscard]] ContentType content_type() const { return static_cast<ContentType>(content.index() + 1); }
  void tls_write(tls::Writer& w) const;
  static FramedContent tls_read(tls::Reader& r);
  bool operator==(const FramedContent&) const = default;
};

struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only

  void write(tls::Writer& w, ContentType type) const;
  static FramedContentAuthData read(tls::Reader& r, ContentType type);
  bool operator==(const FramedContentAuthData&) const = default;
};

struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::private_message;
  FramedContent content;
  FramedContentAuthData auth;

  // The FramedContentTBS this content's signature covers; `context` is required for member and
  // new-member-commit senders.
  [[nodiscard]] Bytes to_be_signed(const GroupContext* context) const;
  // Signs the content (auth.signature). Confirmation tags are set by the caller.
  void sign(ByteView signing_key, const GroupContext* context);
  [[nodiscard]] bool verify(ByteView signature_public_key, const GroupContext* context) const;

  void tls_write(tls::Writer& w) const;
  static AuthenticatedContent tls_read(tls::Reader& r);
  bool operator==(const AuthenticatedContent&) const = default;
};

// ---- PublicMessage ----

// struct { FramedContent content; FramedContentAuthData auth;
//          select (sender_type) { case member: MAC membership_tag; ... }; } PublicMessage;
struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only

  void tls_write(tls::Writer& w) const;
  static PublicMessage tls_read(tls::Reader& r);
  bool operator==(const PublicMessage&) const = default;
};

// Adds the membership tag (for member senders). Application data may not travel as a
// PublicMessage; that throws CryptoCoreError (MlsProtocol).
PublicMessage protect_public(const AuthenticatedContent& content, ByteView membership_key, const GroupContext& context);
// Checks the membership tag of a member's message and returns its content; the signature is
// the caller's to verify (it needs the sender's key from the tree).
AuthenticatedContent unprotect_public(const PublicMessage& message, ByteView membership_key,
                                      const GroupContext& context);

// ---- PrivateMessage ----

// struct { opaque group_id<V>; uint64 epoch; ContentType content_type; opaque
//   authenticated_data<V>; opaque encrypted_sender_data<V>; opaque ciphertext<V>; } PrivateMessage;
struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  TLS_FIELDS(group_id, epoch, content_type, authenticated_data, encrypted_sender_data, ciphertext)
  bool operator==(const PrivateMessage&) const = default;
};

// struct { uint32 leaf_index; uint32 generation; opaque reuse_guard[4]; } SenderData;
struct SenderData {
  std::uint32_t leaf_index = 0;
  std::uint32_t generation = 0;
  std::array<std::uint8_t, 4> reuse_guard{};
  TLS_FIELDS(leaf_index, generation, reuse_guard)
  bool operator==(const SenderData&) const = default;
};

// Encrypts a member's signed content with the next key of its ratchet; `padding` zero bytes
// follow the content inside the ciphertext.
PrivateMessage protect_private(const AuthenticatedContent& content, SecretTree& secrets, ByteView sender_data_secret,
                               std::size_t padding = 0);
// First step of decryption: who sent it and with which generation. Lets a receiver recognise
// its own messages before touching any ratchet.
SenderData open_sender_data(const PrivateMessage& message, ByteView sender_data_secret);
// Second step: decrypts the content with the sender's ratchet key (deleted once it has
// decrypted) and checks the padding. The signature is the caller's to verify.
AuthenticatedContent open_private_content(const PrivateMessage& message, const SenderData& sender, SecretTree& secrets);

}  // namespace vez_crypto_core::mls
