#include "vez_crypto_core/client/client_boundary.hpp"

#include "json_codec.hpp"

namespace vez_crypto_core::boundary {

using client::json::write;

std::string get_profile_json(const client::VezClient& client) { return write(client.profile()); }

std::string set_display_name_json(client::VezClient& client, std::string_view display_name) {
  return write(client.set_display_name(display_name));
}

std::string generate_key_packages_json(client::VezClient& client, std::uint32_t count) {
  return write(client.generate_key_packages(count));
}

std::string inspect_key_package_json(std::string_view key_package_b64) {
  return write(client::inspect_key_package(key_package_b64));
}

}  // namespace vez_crypto_core::boundary
