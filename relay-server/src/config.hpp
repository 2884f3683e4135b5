#pragma once
// Command line of kelvrane-relay.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "client_limits.hpp"
#include "limits.hpp"
#include "redis_connection.hpp"

namespace kz::relay {

struct ServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;  // 0 picks a free port (reported in the listening line)
  std::optional<std::filesystem::path> web_root;
  std::chrono::milliseconds ttl = std::chrono::hours(24);
  std::size_t store_budget_bytes = limits::kDefaultStoreBudgetBytes;
  unsigned threads = 0;
  // A request whose header has not fully arrived after this long is dropped.
  std::chrono::seconds header_timeout = limits::kHeaderReadTimeout;
  // A live channel that sends nothing for this long is closed.
  std::chrono::seconds idle_timeout = limits::kWebSocketIdleTimeout;
  nlohmann::json rtc_config;
  // Where everything is kept: none for RAM, or a Redis shared by several instances.
  std::optional<RedisAddress> redis;
  // Serve HTTPS and WSS with this certificate chain and key (PEM files).
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  // What one client address may use.
  ClientLimitsConfig client_limits;
  // Key packages only with a proof that the publisher holds the inbox's identity key.
  bool require_proof = false;
};

// The help text shown for --help and after a usage error.
[[nodiscard]] std::string usage();

struct HelpRequested {};
struct UsageError {
  std::string message;
};

[[nodiscard]] std::variant<ServerConfig, HelpRequested, UsageError> parse_args(int argc, char** argv);

}  // namespace kz::relay
