/*
 * Builds the JSON that tells clients which ICE servers to use, or an error text in the variant's
 * other alternative. Servers from the file come first and the URLs are appended; with neither
 * source it answers the public list and marks it as not self-hosted.
 */
#include "rtc_config.hpp"

#include <fstream>

namespace kz::relay {

using nlohmann::json;

std::variant<json, std::string> build_rtc_config(const std::optional<std::filesystem::path>& file,
                                                 const std::vector<std::string>& urls) {
  if (!file && urls.empty()) {
    return json{
        {"self_hosted", false},
        {"ttl_secs", 0},
        {"ice_servers", {{{"urls", "stun:stun.l.google.com:19302"}}, {{"urls", "stun:stun.nextcloud.com:3478"}}}}};
  }
  json servers = json::array();
  std::int64_t ttl_secs = 0;
  if (file) {
    std::ifstream in(*file);
    // Without exceptions a missing file or bad JSON yields a discarded value, which fails the
    // object test below. The contains() tests must precede the const lookups, which require an
    // existing key.
    const json content = json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!content.is_object() || !content.contains("ice_servers") || !content["ice_servers"].is_array()) {
      return "rtc config " + file->string() + ": expected a JSON object with an ice_servers array";
    }
    servers = content["ice_servers"];
    if (content.contains("ttl_secs")) {
      if (!content["ttl_secs"].is_number_integer()) {
        return "rtc config " + file->string() + ": ttl_secs must be an integer";
      }
      ttl_secs = content["ttl_secs"].get<std::int64_t>();
    }
  }
  for (const std::string& url : urls) servers.push_back({{"urls", url}});
  return json{{"self_hosted", true}, {"ttl_secs", ttl_secs}, {"ice_servers", std::move(servers)}};
}

}  // namespace kz::relay
