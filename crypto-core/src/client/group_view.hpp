#pragma once
// What the client reads out of an MLS group: the blind mailbox of its epoch, its members'
// identities, and the summary records built from them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mls/group.hpp"
#include "vez_crypto_core/client/records.hpp"
#include "vez_crypto_core/secure_bytes.hpp"

namespace vez_crypto_core::client {

// Exporter-derived id and token of the group's current epoch. A group that removed us has no
// exporter any more: its mailbox is empty texts with the epoch.
[[nodiscard]] BlindMailboxCreds derive_mailbox(const mls::Group& group);

// One occupied leaf: the identity its credential names and its signature key.
struct LeafIdentity {
  mls::LeafIndex leaf;
  MemberIdentity identity;
  Bytes signature_key;
  mls::Credential credential;  // what `identity` was read from
};

// What the client reads from a group in one epoch: its members' identities and fingerprints, its
// safety number and its mailbox. Decoding every credential and hashing every key costs more than a
// message itself and nothing of it changes before the next commit, so it is read once per epoch;
// a commit changes few leaves, so the next epoch's view reads only the leaves that changed.
struct EpochView {
  std::uint64_t epoch = 0;
  bool removed = false;
  SecureBytes authenticator;             // tells apart an epoch of a group joined anew under the same id
  std::vector<LeafIdentity> leaves;      // in leaf index order
  std::vector<GroupMemberInfo> members;  // one for each of `leaves`, in the same order
  std::string safety_number;
  BlindMailboxCreds mailbox;
};

// The views of the groups a client holds, by group id.
class EpochViews {
 public:
  // The view of the group's current epoch; valid until the next call for the same group.
  [[nodiscard]] const EpochView& of(std::string_view group_id, const mls::Group& group);
  // The mailbox of the group's current epoch, without reading the members for it.
  [[nodiscard]] BlindMailboxCreds mailbox(std::string_view group_id, const mls::Group& group) const;

 private:
  [[nodiscard]] const EpochView* current(std::string_view group_id, const mls::Group& group) const;

  std::map<std::string, EpochView, std::less<>> views_;
};

inline constexpr std::string_view kSavedNotesName = "Gespeicherte Nachrichten";
inline constexpr std::string_view kUnnamedPrefix = "Kontakt ";
inline constexpr std::size_t kUnnamedIdChars = 8;

// Names members told the group themselves, by inbox id.
using ToldNames = std::map<std::string, std::string, std::less<>>;

// What the client shows as a member's name: its own name for itself; for a member whose key proves
// its id, the name it last told; else the name an older credential carries; else a short form of
// the id. Credentials made now carry no name, so that a claimed key package gives none away.
struct MemberNames {
  const MemberIdentity& self;
  const ToldNames& told_names;

  [[nodiscard]] std::optional<std::string> known(const GroupMemberInfo& member) const;  // none: not told yet
  [[nodiscard]] std::string of(const GroupMemberInfo& member) const;
  [[nodiscard]] std::vector<GroupMemberInfo> named(const std::vector<GroupMemberInfo>& members) const;
};

// Whether every member is this device or one of the user's other devices.
[[nodiscard]] bool only_own_members(const EpochView& view, const std::vector<OwnDevice>& own_devices);

// The members carry their shown names; the saved-notes flag stands only while every member is the
// user's own.
[[nodiscard]] GroupSummary build_group_summary(std::string_view group_id, const EpochView& view,
                                               const std::map<std::string, LocalGroupMeta>& group_meta,
                                               const MemberNames& names, const std::vector<OwnDevice>& own_devices);

// Display name of the other side of a direct chat: the first member (leaf order) with another
// inbox id and another display name than ours, else the first with another inbox id.
[[nodiscard]] std::optional<std::string> direct_peer_name(const std::vector<GroupMemberInfo>& named_members,
                                                          const MemberIdentity& self);

}  // namespace vez_crypto_core::client
