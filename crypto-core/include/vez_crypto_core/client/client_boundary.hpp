#pragma once
// Text-in, text-out operations of the client, named after their boundary names. Each throws
// CryptoCoreError, or FormatError with the JSON parser's own message.

#include <cstdint>
#include <string>
#include <string_view>

#include "vez_crypto_core/client/vez_client.hpp"

namespace vez_crypto_core::boundary {

[[nodiscard]] std::string get_profile_json(const client::VezClient& client);
[[nodiscard]] std::string set_display_name_json(client::VezClient& client, std::string_view display_name);
[[nodiscard]] std::string inbox_binding_proof_json(const client::VezClient& client);
// Returns a JSON array of package texts. The private parts stay in this client, so it must be kept
// until a welcome made from one of them arrives.
[[nodiscard]] std::string generate_key_packages_json(client::VezClient& client, std::uint32_t count);
[[nodiscard]] std::string inspect_key_package_json(std::string_view key_package_b64);

[[nodiscard]] std::string create_group_json(client::VezClient& client, std::string_view name,
                                            std::string_view description, bool is_direct,
                                            std::string_view avatar_color);
[[nodiscard]] std::string list_groups_json(const client::VezClient& client);
// Takes {"devices": [OwnDevice…]}; returns the group list as it stands with them.
[[nodiscard]] std::string set_own_devices_json(client::VezClient& client, std::string_view devices_json);
[[nodiscard]] std::string get_group_json(const client::VezClient& client, std::string_view group_id);
// The caller supplies the time in now_ms.
[[nodiscard]] std::string add_member_json(client::VezClient& client, std::string_view group_id,
                                          std::string_view key_package_b64, std::uint64_t now_ms);
[[nodiscard]] std::string remove_member_json(client::VezClient& client, std::string_view group_id,
                                             std::string_view inbox_id);
[[nodiscard]] std::string rotate_keys_json(client::VezClient& client, std::string_view group_id);
// Must be called on the client that generated the key package used for the add.
[[nodiscard]] std::string join_from_welcome_json(client::VezClient& client, std::string_view welcome_b64);
// A payload text that does not parse fails with the parser's message alone.
[[nodiscard]] std::string encrypt_payload_json(client::VezClient& client, std::string_view group_id,
                                               std::string_view payload_json);
[[nodiscard]] std::string process_incoming_json(client::VezClient& client, std::string_view group_id,
                                                std::string_view message_b64);

}  // namespace vez_crypto_core::boundary
