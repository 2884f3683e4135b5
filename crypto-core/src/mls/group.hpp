#pragma once
// One member's view of an MLS group: creation, joining from a Welcome, add / remove / self-update
// commits (applied locally at once), application messages, and processing of whatever the other
// members send. Every state change is written through to the Storage the group was opened with,
// so the store alone restores the group exactly.
//
// Outgoing messages are always PrivateMessages; incoming ones must be PrivateMessages unless the
// group was set up to accept handshake messages as PublicMessage too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "mls/credential.hpp"
#include "mls/group_state.hpp"
#include "mls/key_package.hpp"
#include "mls/mls_message.hpp"
#include "mls/storage.hpp"
#include "mls/welcome.hpp"

namespace vez_crypto_core::mls {

// Whether a commit validates the key packages it adds, or takes them as validated by the caller.
enum class KeyPackageCheck { validate, validated_by_caller };

// The application's check of a member's credential and key (RFC 9420 section 5.3.1). It throws
// to refuse: a welcome whose tree holds such a leaf, or a commit that brings one in.
using CredentialCheck = std::function<void(const Credential& credential, ByteView signature_key)>;

struct GroupOptions {
  bool accept_public_handshake = false;
  CredentialCheck check_credential;  // none: every credential is accepted
};

struct Member {
  LeafIndex leaf;
  Bytes identity;  // the basic credential's identity
  Bytes signature_key;
};

// ---- what processing a message found ----
struct ApplicationMessage {
  Bytes data;
  LeafIndex sender;
  std::uint64_t epoch = 0;
};
struct CommitApplied {
  LeafIndex committer;
  std::uint64_t epoch = 0;  // the new epoch
  bool removed_self = false;
};
struct ProposalStored {
  LeafIndex sender;
  std::uint64_t epoch = 0;
};
// Our own message, delivered back to us; nothing changed.
struct OwnEcho {
  std::uint64_t epoch = 0;
};
using ProcessResult = std::variant<ApplicationMessage, CommitApplied, ProposalStored, OwnEcho>;

// Encoded MLSMessages of an own commit; `welcome` is set when the commit added members.
struct CommitOutput {
  Bytes commit;
  std::optional<Bytes> welcome;
};

class Group {
 public:
  // A new one-member group in epoch 0 without group-context extensions. The signer is stored in
  // `storage` as well.
  static Group create(Storage& storage, ByteView group_id, const Credential& credential, const SignatureKeyPair& signer,
                      GroupOptions options = {});
  // Joins from an encoded MLSMessage(Welcome) addressed to one of the key packages in `storage`.
  // A one-time key package is consumed; a last-resort one is kept. Without the ratchet_tree
  // extension in the welcome, `tree` must be given.
  static Group join(Storage& storage, ByteView welcome_message, GroupOptions options = {},
                    const std::optional<RatchetTree>& tree = std::nullopt);
  // The group as last stored; nullopt when the store has no group with this id.
  static std::optional<Group> load(Storage& storage, ByteView group_id, GroupOptions options = {});

  [[nodiscard]] const Bytes& group_id() const { return state_.context.group_id; }
  [[nodiscard]] std::uint64_t epoch() const { return state_.context.epoch; }
  [[nodiscard]] LeafIndex own_leaf() const { return state_.private_tree.own_leaf(); }
  [[nodiscard]] bool removed() const { return state_.removed; }
  [[nodiscard]] std::vector<Member> members() const;
  [[nodiscard]] const RatchetTree& tree() const { return state_.tree; }

  // MLS-Exporter of the current epoch.
  [[nodiscard]] SecureBytes export_secret(std::string_view label, ByteView context, std::size_t length) const;
  [[nodiscard]] SecureBytes epoch_authenticator() const;

  // Commits, each merged locally before it is returned. The added key package is validated
  // (validate_key_package) unless the caller has just done so itself.
  CommitOutput add_member(const KeyPackage& key_package, KeyPackageCheck check = KeyPackageCheck::validate);
  Bytes remove_member(LeafIndex leaf);
  Bytes self_update();

  // An application message of the current epoch, as an encoded MLSMessage(PrivateMessage).
  Bytes encrypt_application(ByteView data);
  // Processes an encoded MLSMessage. Throws CryptoCoreError and leaves the group unchanged when
  // the message is refused.
  ProcessResult process(ByteView message);
  // The same for a message the caller has decoded already: `decoded` is `message` decoded.
  ProcessResult process(ByteView message, const MlsMessage& decoded);

 private:
  Group(Storage& storage, GroupState state, std::vector<OwnMessageDigest> own_sent = {})
      : storage_(&storage), state_(std::move(state)), own_sent_(std::move(own_sent)) {}
  CommitOutput commit(std::vector<Proposal> proposals, KeyPackageCheck check = KeyPackageCheck::validate);
  ProcessResult process_message(const MlsMessage& message);
  ProcessResult process_content(const AuthenticatedContent& content, SecretTree secret_tree);
  ProcessResult process_commit(const AuthenticatedContent& content);
  // Loaded from the store (and its seed expanded) once, not for every message.
  [[nodiscard]] const SignatureKeyPair& signer();
  void require_member() const;
  void save();
  // Saves on entering an epoch, keeping its resumption PSK for later commits to inject; what we
  // sent in the epoch before no longer counts.
  void save_new_epoch();
  // A new epoch, or none for us: our messages of the old one are no echoes to recognise.
  void forget_own_sent();

  // Leaves of the tree that differ from `before` (new, or another credential or key) pass the check.
  void check_new_credentials(const RatchetTree& before, const RatchetTree& after) const;

  Storage* storage_;
  GroupState state_;
  CredentialCheck check_credential_;
  // Digests of the latest application messages we sent in this epoch, to recognise them when the
  // relay delivers them back; stored beside the state, so this holds after a restore too.
  std::vector<OwnMessageDigest> own_sent_;
  std::optional<SignatureKeyPair> signer_;
};

}  // namespace vez_crypto_core::mls
