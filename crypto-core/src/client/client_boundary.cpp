/*
 * Wraps client operations for callers that speak only text: arguments go to the client, and the
 * record it returns is written as JSON. All lasting state lives in the VezClient passed in; a
 * const reference marks the calls that only read it. Nothing is caught or locked here, so
 * exceptions pass through to the caller.
 */
#include "vez_crypto_core/client/client_boundary.hpp"

#include "json_codec.hpp"

namespace vez_crypto_core::boundary {

using client::json::write;

std::string get_profile_json(const client::VezClient& client) { return write(client.profile()); }

std::string set_display_name_json(client::VezClient& client, std::string_view display_name) {
  return write(client.set_display_name(display_name));
}

std::string inbox_binding_proof_json(const client::VezClient& client) { return write(client.inbox_binding_proof()); }

std::string generate_key_packages_json(client::VezClient& client, std::uint32_t count) {
  return write(client.generate_key_packages(count));
}

std::string inspect_key_package_json(std::string_view key_package_b64) {
  return write(client::inspect_key_package(key_package_b64));
}

std::string create_group_json(client::VezClient& client, std::string_view name, std::string_view description,
                              bool is_direct, std::string_view avatar_color) {
  return write(client.create_group(name, description, is_direct, avatar_color));
}

std::string list_groups_json(const client::VezClient& client) { return write(client.list_groups()); }

namespace {

// The input is an object such as {"devices": [...]}, not a bare array. The key is required, so
// clearing the list takes an explicit empty array; leaving the key out is an error.
struct OwnDeviceList {
  std::vector<client::OwnDevice> devices;
  static constexpr auto fields() { return std::tuple{client::required("devices", &OwnDeviceList::devices)}; }
};

}  // namespace

std::string set_own_devices_json(client::VezClient& client, std::string_view devices_json) {
  // The whole text is read before the client is touched, so malformed input leaves the previous
  // list in place. The groups are returned because a group's saved-notes flag, and with it the
  // shown name, depends on the own devices.
  client.set_own_devices(client::json::read<OwnDeviceList>(devices_json).devices);
  return list_groups_json(client);
}

std::string get_group_json(const client::VezClient& client, std::string_view group_id) {
  return write(client.get_group(group_id));
}

std::string add_member_json(client::VezClient& client, std::string_view group_id, std::string_view key_package_b64,
                            std::uint64_t now_ms) {
  // The time comes from the caller; no clock is read here.
  return write(client.add_member(group_id, key_package_b64, now_ms));
}

std::string remove_member_json(client::VezClient& client, std::string_view group_id, std::string_view inbox_id) {
  return write(client.remove_member(group_id, inbox_id));
}

std::string rotate_keys_json(client::VezClient& client, std::string_view group_id) {
  return write(client.rotate_keys(group_id));
}

std::string join_from_welcome_json(client::VezClient& client, std::string_view welcome_b64) {
  return write(client.join_from_welcome(welcome_b64));
}

std::string encrypt_payload_json(client::VezClient& client, std::string_view group_id, std::string_view payload_json) {
  // The payload is parsed before the client is called, so text that is not a valid inner payload
  // fails before anything is encrypted.
  return write(client.encrypt_payload(group_id, client::parse_inner_payload(payload_json)));
}

std::string process_incoming_json(client::VezClient& client, std::string_view group_id, std::string_view message_b64) {
  return write(client.process_incoming(group_id, message_b64));
}

}  // namespace vez_crypto_core::boundary
