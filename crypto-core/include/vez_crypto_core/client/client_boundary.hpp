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
[[nodiscard]] std::string generate_key_packages_json(client::VezClient& client, std::uint32_t count);
[[nodiscard]] std::string inspect_key_package_json(std::string_view key_package_b64);

}  // namespace vez_crypto_core::boundary
