#pragma once
// The answer of /api/v1/rtc-config: the operator's own STUN/TURN servers, or public STUN.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kz::relay {

// From a JSON file ({"ice_servers": [...], "ttl_secs": N}) and/or --ice-server URLs; public
// STUN servers when neither is given. Answers an error text for an unreadable file.
[[nodiscard]] std::variant<nlohmann::json, std::string> build_rtc_config(
    const std::optional<std::filesystem::path>& file, const std::vector<std::string>& urls);

}  // namespace kz::relay
