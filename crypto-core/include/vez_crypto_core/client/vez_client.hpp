#pragma once
// VezClient: one local identity of the messenger — its Ed25519 signer, its identity record, the
// MLS groups it belongs to with their local metadata, and the key-value store in which the MLS
// layer keeps its secrets. Every operation changes only memory; the caller persists the state
// through export_state_json after changes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vez_crypto_core/client/incoming_event.hpp"
#include "vez_crypto_core/client/records.hpp"

namespace vez_crypto_core::client {

class VezClient {
 public:
  // A new identity; the name is trimmed (an empty result is accepted).
  [[nodiscard]] static VezClient create(std::string_view display_name);
  // Throws Serialization for malformed JSON, a missing key or a wrong type, Vault for an
  // unsupported version or undecodable storage. Groups that cannot be loaded are skipped.
  [[nodiscard]] static VezClient from_state_json(std::string_view state_json);

  VezClient(VezClient&&) noexcept;
  VezClient& operator=(VezClient&&) noexcept;
  ~VezClient();

  // SerializedClientState, compact.
  [[nodiscard]] std::string export_state_json() const;

  [[nodiscard]] const MemberIdentity& identity() const;
  [[nodiscard]] ClientProfile profile() const;
  // A name that trims to nothing changes nothing. Existing group leaves keep their credential.
  ClientProfile set_display_name(std::string_view display_name);
  // The user's other devices. A group counts as the saved-notes chat only while every member is
  // this device or one of them; nothing else can make a chat the user's notes.
  void set_own_devices(std::vector<OwnDevice> devices);
  // Signed by the identity's key; the relay checks it before it binds the inbox.
  [[nodiscard]] InboxBindingProof inbox_binding_proof() const;

  // Standard base64 of each bare KeyPackage; their private keys stay in the MLS store.
  [[nodiscard]] std::vector<std::string> generate_key_packages(std::uint32_t count);
  [[nodiscard]] std::string generate_last_resort_key_package();

  // Groups. Every commit is merged locally before its result is returned; a failure after the
  // merge leaves the group in the new epoch. A welcome or commit that brings in a member whose
  // inbox id is not derived from its key is refused: such a member could wear anyone's id.
  [[nodiscard]] GroupSummary create_group(std::string_view name, std::string_view description, bool is_direct,
                                          std::string_view avatar_color);
  [[nodiscard]] std::vector<GroupSummary> list_groups() const;
  [[nodiscard]] GroupSummary get_group(std::string_view group_id) const;
  // now_ms stamps the group_metadata message that travels with the commit.
  [[nodiscard]] AddMemberResult add_member(std::string_view group_id, std::string_view key_package_b64,
                                           std::uint64_t now_ms);
  [[nodiscard]] RemoveMemberResult remove_member(std::string_view group_id, std::string_view inbox_id);
  [[nodiscard]] RemoveMemberResult rotate_keys(std::string_view group_id);
  [[nodiscard]] GroupSummary join_from_welcome(std::string_view welcome_b64);

  // Messages of the current epoch: a padded InnerPayload out, any MLS message of a mailbox in.
  [[nodiscard]] EncryptedOutbound encrypt_payload(std::string_view group_id, const InnerPayload& payload);
  [[nodiscard]] IncomingGroupEvent process_incoming(std::string_view group_id, std::string_view message_b64);

  struct State;  // defined where the operations are implemented

 private:
  explicit VezClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Describes a received key package after validating it (signatures, lifetime, capabilities).
[[nodiscard]] KeyPackageInfo inspect_key_package(std::string_view key_package_b64);

}  // namespace vez_crypto_core::client
