/*
 * Tests how MLS content is signed, protected and opened again, as public and as private messages.
 * The first test opens the messages of the vectors, then protects the same content itself and
 * opens the result after a trip through the wire encoding. The second part uses generated keys and
 * separate sender and receiver trees to show that altered, replayed and wrongly padded messages
 * are refused. Private opening runs in a fixed order: the sender data is decrypted first, because
 * it names the leaf and generation whose key opens the content. Opening does not check the
 * signature, so the tests call verify themselves.
 */
#include "mls/framing.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "mls/mls_message.hpp"
#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

// Keys and group context of one vector entry. The methods are const and work on fresh trees, so
// one fixture can open several messages without one affecting the next.
struct ProtectionFixture {
  GroupContext context;
  SecureBytes signature_seed;
  Bytes signature_pub;
  Bytes encryption_secret;
  Bytes sender_data_secret;
  Bytes membership_key;

  explicit ProtectionFixture(const nlohmann::json& v)
      : signature_seed(from_hex(v["signature_priv"])),
        signature_pub(from_hex(v["signature_pub"])),
        encryption_secret(from_hex(v["encryption_secret"])),
        sender_data_secret(from_hex(v["sender_data_secret"])),
        membership_key(from_hex(v["membership_key"])) {
    // The context fields not set here keep their defaults. Since the context goes into the
    // signature, a wrong value in it would make verify fail.
    context.group_id = from_hex(v["group_id"]);
    context.epoch = v["epoch"].get<std::uint64_t>();
    context.tree_hash = from_hex(v["tree_hash"]);
    context.confirmed_transcript_hash = from_hex(v["confirmed_transcript_hash"]);
  }

  // The content as leaf 1 sends it; commits get some confirmation tag (its key is not part of
  // these vectors).
  AuthenticatedContent frame(WireFormat format, std::variant<Bytes, Proposal, Commit> body) const {
    AuthenticatedContent content{
        format, FramedContent{context.group_id, context.epoch, Sender::member(LeafIndex(1)), {}, std::move(body)}, {}};
    if (content.content.content_type() == ContentType::commit) content.auth.confirmation_tag = Bytes(kHashSize, 0x5c);
    // A member's signature also covers the group context, so verify has to be given the same one.
    content.sign(signature_seed, &context);
    return content;
  }

  [[nodiscard]] SecretTree tree() const { return SecretTree(encryption_secret, LeafCount(2)); }

  AuthenticatedContent open_private(const PrivateMessage& message) const {
    // Opening uses up a message key. With a tree of its own, each call can open a message of the
    // same leaf and generation as an earlier one.
    auto tree_copy = tree();
    auto sender = open_sender_data(message, sender_data_secret);
    EXPECT_EQ(sender.leaf_index, 1u);
    auto content = open_private_content(message, sender, tree_copy);
    EXPECT_TRUE(content.verify(signature_pub, &context));
    return content;
  }

  AuthenticatedContent open_public(const PublicMessage& message) const {
    // This step uses the membership key, which the members share; the signature checked next is
    // what ties the content to leaf 1.
    auto content = unprotect_public(message, membership_key, context);
    EXPECT_TRUE(content.verify(signature_pub, &context));
    return content;
  }
};

// Decodes a message and returns its body as T. Encoding it again must give the same bytes, so a
// field lost or normalised in decoding is noticed. A body of another type makes std::get throw.
template <class T>
T unwrap(const Bytes& encoded) {
  auto message = tls::decode<MlsMessage>(encoded);
  EXPECT_EQ(tls::encode(message), encoded);
  return std::get<T>(message.body);
}

TEST(MessageProtectionVectors, ProtectAndUnprotectEveryContentType) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "message-protection.json");
  const int ran = testing::for_each_entry_of_suite(vectors, kCipherSuite, [&](const nlohmann::json& v) {
    const ProtectionFixture f(v);
    struct Kind {
      const char* name;
      std::variant<Bytes, Proposal, Commit> raw;
    };
    const Kind kinds[] = {
        {"proposal", tls::decode<Proposal>(from_hex(v["proposal"]))},
        {"commit", tls::decode<Commit>(from_hex(v["commit"]))},
        {"application", from_hex(v["application"])},
    };
    for (const auto& kind : kinds) {
      SCOPED_TRACE(kind.name);
      const std::string name = kind.name;
      // Index 0 is Bytes, the application data. Proposal (1) and Commit (2) may travel as public
      // messages, while application data must be refused by protect_public.
      if (kind.raw.index() != 0) {
        EXPECT_EQ(f.open_public(unwrap<PublicMessage>(from_hex(v[name + "_pub"]))).content.content, kind.raw);
        auto ours = protect_public(f.frame(WireFormat::public_message, kind.raw), f.membership_key, f.context);
        EXPECT_EQ(f.open_public(tls::decode<PublicMessage>(tls::encode(ours))).content.content, kind.raw);
      } else {
        EXPECT_THROW(protect_public(f.frame(WireFormat::public_message, kind.raw), f.membership_key, f.context),
                     CryptoCoreError);
      }

      EXPECT_EQ(f.open_private(unwrap<PrivateMessage>(from_hex(v[name + "_priv"]))).content.content, kind.raw);
      auto sender_tree = f.tree();
      // The 7 is the padding length. The opened content must equal the original, so the padding
      // has to be removed on the way.
      auto ours = protect_private(f.frame(WireFormat::private_message, kind.raw), sender_tree, f.sender_data_secret, 7);
      EXPECT_EQ(f.open_private(tls::decode<PrivateMessage>(tls::encode(ours))).content.content, kind.raw);
    }
  });
  EXPECT_EQ(ran, 1);
}

// A small fixture of our own for the refusals.
struct PrivateFixture : ::testing::Test {
  GroupContext context{kProtocolVersion, kCipherSuite, Bytes(32, 1), 4, Bytes(32, 2), Bytes(32, 3), {}};
  SignatureKeyPair signer = generate_signature_key_pair();
  Bytes encryption_secret = Bytes(kHashSize, 0x21);
  Bytes sender_data_secret = Bytes(kHashSize, 0x22);
  SecretTree sender_tree{encryption_secret, LeafCount(4)};
  SecretTree receiver_tree{encryption_secret, LeafCount(4)};

  PrivateMessage send(Bytes data, std::size_t padding = 0) {
    AuthenticatedContent content{
        WireFormat::private_message,
        FramedContent{context.group_id, context.epoch, Sender::member(LeafIndex(2)), {}, std::move(data)},
        {}};
    content.sign(signer.seed, &context);
    return protect_private(content, sender_tree, sender_data_secret, padding);
  }
  AuthenticatedContent receive(const PrivateMessage& m) {
    // The sender data is opened while the arguments are evaluated, so a failure there throws
    // before receiver_tree is touched.
    return open_private_content(m, open_sender_data(m, sender_data_secret), receiver_tree);
  }
};

TEST_F(PrivateFixture, TamperedOrReplayedMessagesAreRefused) {
  auto message = send({1, 2, 3}, 16);
  struct Case {
    const char* what;
    std::function<void(PrivateMessage&)> change;
  };
  // The cases fail at different stages. The ciphertext start feeds the sender data key, and epoch
  // and content type are in the sender data's AAD, so these fail at the sender data, as does its
  // own flipped bit. The authenticated data is covered only by the content's AAD, so that case
  // gets as far as the content key.
  const Case cases[] = {
      {"ciphertext bit", [](PrivateMessage& m) { m.ciphertext[3] ^= 1; }},
      {"sender data bit", [](PrivateMessage& m) { m.encrypted_sender_data[0] ^= 1; }},
      {"epoch", [](PrivateMessage& m) { ++m.epoch; }},
      {"authenticated data", [](PrivateMessage& m) { m.authenticated_data.push_back(0); }},
      {"content type", [](PrivateMessage& m) { m.content_type = ContentType::proposal; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = message;
    c.change(bad);
    EXPECT_THROW(receive(bad), CryptoCoreError);
  }
  // The failed attempts did not burn the key: the genuine message still opens, once.
  auto content = receive(message);
  EXPECT_EQ(std::get<Bytes>(content.content.content), (Bytes{1, 2, 3}));
  EXPECT_TRUE(content.verify(signer.public_key, &context));
  // The successful receive above used up the key of this generation, so the same bytes cannot be
  // opened twice.
  EXPECT_THROW(receive(message), CryptoCoreError);
}

TEST_F(PrivateFixture, NonZeroPaddingIsRefused) {
  // Build a message whose padding carries a non-zero byte by encrypting the content by hand
  // with the same key schedule the sender uses.
  auto message = send({9}, 4);
  auto sender = open_sender_data(message, sender_data_secret);
  // A third tree supplies the key, so the one in receiver_tree is still there for the two receive
  // calls at the end.
  SecretTree peek(encryption_secret, LeafCount(4));
  auto key = peek.key_for(LeafIndex(2), RatchetType::application, sender.generation);
  auto nonce = key.nonce.clone();
  // The sender XORs the four-byte reuse guard into the start of the nonce; without the same step
  // here, aead_open would fail.
  for (std::size_t i = 0; i < 4; ++i) nonce.data()[i] ^= sender.reuse_guard[i];
  // Fields and order must match what the sender authenticated, or the hand-made decryption below
  // fails.
  tls::Writer aad;
  aad.opaque(message.group_id);
  aad.u64(message.epoch);
  aad.u8(static_cast<std::uint8_t>(message.content_type));
  aad.opaque(message.authenticated_data);
  auto plaintext = aead_open(key.key, nonce, aad.bytes(), message.ciphertext);
  Bytes changed(plaintext.view().begin(), plaintext.view().end());
  // Padding comes last in the plaintext, so with 4 bytes of it the final byte is padding. With
  // none, this would alter the signed part instead.
  changed.back() = 1;
  auto forged = message;
  // Sealing again gives a valid tag for the changed plaintext, so the refusal has to come from the
  // padding check and not from the AEAD.
  forged.ciphertext = aead_seal(key.key, nonce, aad.bytes(), changed);
  // The sender data key depends on the ciphertext sample, so re-encrypt the sender data too.
  auto sd = sender_data_key(sender_data_secret, forged.ciphertext);
  tls::Writer sd_aad;
  sd_aad.opaque(forged.group_id);
  sd_aad.u64(forged.epoch);
  sd_aad.u8(static_cast<std::uint8_t>(forged.content_type));
  forged.encrypted_sender_data = aead_seal(sd.key, sd.nonce, sd_aad.bytes(), tls::encode(sender));
  EXPECT_THROW(receive(forged), CryptoCoreError);
  // The genuine message has the same generation as the forged one, so it opens only if the refusal
  // left that key in place.
  EXPECT_NO_THROW(receive(message));
}

}  // namespace
}  // namespace vez_crypto_core::mls
