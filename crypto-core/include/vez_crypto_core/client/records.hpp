#pragma once
// The records of the client: identity, profile, group metadata, key package and group
// descriptions, mailboxes and the results of membership changes and encryption. Each is written
// as compact JSON with its keys in the declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vez_crypto_core/client/json_fields.hpp"

namespace vez_crypto_core::client {

// A view over a string literal, so it stays valid for the whole run; it is the initial ciphersuite
// of both ClientProfile and GroupSummary.
inline constexpr std::string_view kCiphersuiteName = "MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519";

// One member device; its compact JSON is the identity of every credential the device issues.
struct MemberIdentity {
  std::string inbox_id;
  std::string display_name;
  std::string device_id;
  // Order and spelling here decide the bytes of the credential identity. Renaming or reordering a
  // key would make the same device produce an identity different from the one in credentials it
  // has already issued.
  static constexpr auto fields() {
    return std::tuple{required("inbox_id", &MemberIdentity::inbox_id),
                      required("display_name", &MemberIdentity::display_name),
                      required("device_id", &MemberIdentity::device_id)};
  }
  // The display name counts too: the same inbox and device compare unequal after a rename.
  bool operator==(const MemberIdentity&) const = default;
};

// Apart from updated_at_ms, these members reappear in GroupSummary under the same names, so a
// change here usually needs one there.
struct LocalGroupMeta {
  std::string name;
  std::string description;
  bool is_direct = false;
  std::string avatar_color;
  std::optional<std::string> avatar_data_url;
  bool is_saved_notes = false;
  std::uint64_t disappearing_ttl_secs = 0;
  std::uint64_t updated_at_ms = 0;
  // The three defaulted keys may be missing: an object with only name, description, is_direct,
  // avatar_color and updated_at_ms still reads, leaving no avatar data, is_saved_notes false and a
  // disappearing_ttl_secs of 0. Making one of them required would refuse such an object.
  static constexpr auto fields() {
    return std::tuple{required("name", &LocalGroupMeta::name),
                      required("description", &LocalGroupMeta::description),
                      required("is_direct", &LocalGroupMeta::is_direct),
                      required("avatar_color", &LocalGroupMeta::avatar_color),
                      defaulted("avatar_data_url", &LocalGroupMeta::avatar_data_url),
                      defaulted("is_saved_notes", &LocalGroupMeta::is_saved_notes),
                      defaulted("disappearing_ttl_secs", &LocalGroupMeta::disappearing_ttl_secs),
                      required("updated_at_ms", &LocalGroupMeta::updated_at_ms)};
  }
  bool operator==(const LocalGroupMeta&) const = default;
};

// A member's display name as it travels inside a group, never in a credential.
struct KnownName {
  std::string inbox_id;
  std::string display_name;
  static constexpr auto fields() {
    return std::tuple{required("inbox_id", &KnownName::inbox_id), required("display_name", &KnownName::display_name)};
  }
  bool operator==(const KnownName&) const = default;
};

// One of the user's other devices, as the application knows it: matched by its fingerprint when
// known, else by its inbox id.
struct OwnDevice {
  std::string inbox_id;
  std::optional<std::string> safety_fingerprint;
  static constexpr auto fields() {
    return std::tuple{required("inbox_id", &OwnDevice::inbox_id),
                      defaulted("safety_fingerprint", &OwnDevice::safety_fingerprint)};
  }
  bool operator==(const OwnDevice&) const = default;
};

// What a group without a metadata entry shows.
[[nodiscard]] LocalGroupMeta default_group_meta();

// The disappearing timers a chat can be set to, in seconds (0 = off).
inline constexpr std::uint64_t kDisappearingTimerOptions[] = {0, 30, 300, 3600, 86400};

// The offered timer a chat runs with for the seconds a member sent: the largest option not above
// them, so messages never live longer than asked; a timer below the shortest option is that
// option, since a member who set one wants messages to go. 0 stays off.
[[nodiscard]] std::uint64_t offered_disappearing_ttl(std::uint64_t secs);

// The metadata as a chat applies it: with its timer taken to an offered one.
[[nodiscard]] LocalGroupMeta applied_group_meta(LocalGroupMeta meta);

// Unlike MemberIdentity, whose JSON goes into credentials, this record also holds inbox_auth, so
// the two must not be swapped.
struct ClientProfile {
  std::string inbox_id;
  std::string inbox_auth;
  std::string display_name;
  std::string device_id;
  std::string safety_fingerprint;
  // Braces are needed because the std::string constructor from a string_view is explicit. The
  // initial value serves records built in code; when reading, the key is still required.
  std::string ciphersuite{kCiphersuiteName};
  static constexpr auto fields() {
    return std::tuple{required("inbox_id", &ClientProfile::inbox_id),
                      required("inbox_auth", &ClientProfile::inbox_auth),
                      required("display_name", &ClientProfile::display_name),
                      required("device_id", &ClientProfile::device_id),
                      required("safety_fingerprint", &ClientProfile::safety_fingerprint),
                      required("ciphersuite", &ClientProfile::ciphersuite)};
  }
  bool operator==(const ClientProfile&) const = default;
};

// Proof for the relay that the inbox belongs to this identity: a detached Ed25519 signature by
// the identity's key over "vez-inbox-binding-v1" ‖ inbox id ‖ inbox auth (all ASCII).
struct InboxBindingProof {
  // 32 bytes encode to 44 characters with one "=" at the end, and the 64-byte signature to 88
  // characters with two.
  std::string public_key;  // standard base64 of the 32-byte key
  std::string signature;   // standard base64 of the 64-byte signature
  static constexpr auto fields() {
    return std::tuple{required("public_key", &InboxBindingProof::public_key),
                      required("signature", &InboxBindingProof::signature)};
  }
};

// The description that inspect_key_package returns. Both flags start false, so they claim nothing
// until they are set.
struct KeyPackageInfo {
  std::string inbox_id;
  std::string display_name;
  std::string device_id;
  std::string safety_fingerprint;
  bool identity_bound = false;
  bool last_resort = false;
  static constexpr auto fields() {
    return std::tuple{required("inbox_id", &KeyPackageInfo::inbox_id),
                      required("display_name", &KeyPackageInfo::display_name),
                      required("device_id", &KeyPackageInfo::device_id),
                      required("safety_fingerprint", &KeyPackageInfo::safety_fingerprint),
                      required("identity_bound", &KeyPackageInfo::identity_bound),
                      required("last_resort", &KeyPackageInfo::last_resort)};
  }
  bool operator==(const KeyPackageInfo&) const = default;
};

// The epoch is kept with the id and token so that a holder can tell which epoch the pair belongs
// to. GroupSummary and the results below hold this by value, so it must be defined before them.
struct BlindMailboxCreds {
  std::string mailbox_id;
  std::string auth_token;
  // A JSON reader that stores numbers as doubles, as JavaScript does, is exact only up to 2^53.
  std::uint64_t epoch = 0;
  static constexpr auto fields() {
    return std::tuple{required("mailbox_id", &BlindMailboxCreds::mailbox_id),
                      required("auth_token", &BlindMailboxCreds::auth_token),
                      required("epoch", &BlindMailboxCreds::epoch)};
  }
  bool operator==(const BlindMailboxCreds&) const = default;
};

// Holds both inbox_id and device_id, so two devices of one inbox remain distinct entries. The
// flags take part in equality as well.
struct GroupMemberInfo {
  std::string inbox_id;
  std::string display_name;
  std::string device_id;
  std::string safety_fingerprint;
  bool is_self = false;
  bool identity_bound = false;
  bool identity_conflict = false;
  static constexpr auto fields() {
    return std::tuple{required("inbox_id", &GroupMemberInfo::inbox_id),
                      required("display_name", &GroupMemberInfo::display_name),
                      required("device_id", &GroupMemberInfo::device_id),
                      required("safety_fingerprint", &GroupMemberInfo::safety_fingerprint),
                      required("is_self", &GroupMemberInfo::is_self),
                      required("identity_bound", &GroupMemberInfo::identity_bound),
                      required("identity_conflict", &GroupMemberInfo::identity_conflict)};
  }
  bool operator==(const GroupMemberInfo&) const = default;
};

// A snapshot by value: later changes to the group do not show in it, and a caller has to ask for a
// new one.
struct GroupSummary {
  std::string group_id;
  std::string name;
  std::string description;
  bool is_direct = false;
  std::string avatar_color;
  std::optional<std::string> avatar_data_url;
  bool is_saved_notes = false;
  std::uint64_t disappearing_ttl_secs = 0;
  std::uint64_t epoch = 0;
  std::string ciphersuite{kCiphersuiteName};
  std::string safety_number;
  BlindMailboxCreds mailbox;
  std::vector<GroupMemberInfo> members;
  // avatar_data_url is marked required here but defaulted in LocalGroupMeta; being optional, it
  // reads as absent in both when its key is missing or null.
  static constexpr auto fields() {
    return std::tuple{required("group_id", &GroupSummary::group_id),
                      required("name", &GroupSummary::name),
                      required("description", &GroupSummary::description),
                      required("is_direct", &GroupSummary::is_direct),
                      required("avatar_color", &GroupSummary::avatar_color),
                      required("avatar_data_url", &GroupSummary::avatar_data_url),
                      required("is_saved_notes", &GroupSummary::is_saved_notes),
                      required("disappearing_ttl_secs", &GroupSummary::disappearing_ttl_secs),
                      required("epoch", &GroupSummary::epoch),
                      required("ciphersuite", &GroupSummary::ciphersuite),
                      required("safety_number", &GroupSummary::safety_number),
                      required("mailbox", &GroupSummary::mailbox),
                      required("members", &GroupSummary::members)};
  }
  // Members are compared in sequence, so the same members in another order make two summaries
  // unequal.
  bool operator==(const GroupSummary&) const = default;
};

// An own commit that adds a member, pending until it is confirmed: the commit goes to the old
// mailbox; the welcome is handed over only once the commit counts.
struct AddMemberResult {
  BlindMailboxCreds old_mailbox;
  std::string commit_b64;
  std::string welcome_b64;
  static constexpr auto fields() {
    return std::tuple{required("old_mailbox", &AddMemberResult::old_mailbox),
                      required("commit_b64", &AddMemberResult::commit_b64),
                      required("welcome_b64", &AddMemberResult::welcome_b64)};
  }
};

// An own commit that removes a member, or rotates the own keys, pending until it is confirmed.
struct RemoveMemberResult {
  BlindMailboxCreds old_mailbox;
  std::string commit_b64;
  static constexpr auto fields() {
    return std::tuple{required("old_mailbox", &RemoveMemberResult::old_mailbox),
                      required("commit_b64", &RemoveMemberResult::commit_b64)};
  }
};

// The group after its pending commit was merged; a commit that added members brings the group's
// metadata for them, encrypted for the new epoch.
struct CommitConfirmation {
  BlindMailboxCreds new_mailbox;
  std::optional<std::string> metadata_ciphertext_b64;
  GroupSummary group;
  static constexpr auto fields() {
    return std::tuple{required("new_mailbox", &CommitConfirmation::new_mailbox),
                      defaulted("metadata_ciphertext_b64", &CommitConfirmation::metadata_ciphertext_b64),
                      required("group", &CommitConfirmation::group)};
  }
};

struct EncryptedOutbound {
  std::string group_id;
  BlindMailboxCreds mailbox;
  std::string ciphertext_b64;
  // Lengths before and after bucket padding: 600 raw bytes become 1024 padded, and exactly 512
  // also become 1024, since a bucket must be larger than its content.
  std::uint32_t raw_plaintext_bytes = 0;
  std::uint32_t padded_plaintext_bytes = 0;
  std::uint32_t ciphertext_bytes = 0;
  static constexpr auto fields() {
    return std::tuple{required("group_id", &EncryptedOutbound::group_id),
                      required("mailbox", &EncryptedOutbound::mailbox),
                      required("ciphertext_b64", &EncryptedOutbound::ciphertext_b64),
                      required("raw_plaintext_bytes", &EncryptedOutbound::raw_plaintext_bytes),
                      required("padded_plaintext_bytes", &EncryptedOutbound::padded_plaintext_bytes),
                      required("ciphertext_bytes", &EncryptedOutbound::ciphertext_bytes)};
  }
};

}  // namespace vez_crypto_core::client
