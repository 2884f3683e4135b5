#pragma once
// Command line of kelvrane-relay.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "limits.hpp"

namespace kz::relay {

struct ServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;  // 0 picks a free port (reported in the listening line)
  std::optional<std::filesystem::path> web_root;
  std::chrono::milliseconds ttl = std::chrono::hours(24);
  std::size_t store_budget_bytes = limits::kDefaultStoreBudgetBytes;
  unsigned threads = 0;
  // A live channel that sends nothing for this long is closed.
  std::chrono::seconds idle_timeout = limits::kWebSocketIdleTimeout;
  nlohmann::json rtc_config;
};

// The help text shown for --help and after a usage error.
[[nodiscard]] std::string usage();

struct HelpRequested {};
struct UsageError {
  std::string message;
};

[[nodiscard]] std::variant<ServerConfig, HelpRequested, UsageError> parse_args(int argc,
                                                                           char** argv);

}  // namespace kz::relay
