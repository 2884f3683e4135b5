/*
 * Turns the command line into a filled ServerConfig, a help request or an error message. One pass
 * over the arguments splits each option into flag and value, and the branch for that flag checks
 * the value before storing it. What depends on several options, the TLS pair and the RTC answer,
 * is settled after the loop, so options may come in any order. Nothing is printed here; the caller
 * acts on the variant it gets back.
 */
#include "config.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "limits.hpp"
#include "rtc_config.hpp"

namespace kz::relay {
namespace {

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  // The whole text must be the number: "10s" stops at the "s", so ptr is not end and the answer is
  // none. A value too large for T also fails, such as 70000 for a 16-bit port, and so does a minus
  // sign when T is unsigned.
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// HOST:PORT, with IPv6 hosts in brackets.
bool parse_listen(std::string_view text, ServerConfig& config) {
  // The last colon splits off the port, so "[::1]:8787" gives the host "[::1]" and the port 8787.
  // Refusing a colon at position 0 keeps the host non-empty, which front() and back() below rely
  // on.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
  if (host.empty() || !port) return false;
  // Written only once both parts are valid, so a refused text leaves the config as it was.
  config.host = std::string(host);
  config.port = *port;
  return true;
}

}  // namespace

// The defaults in this text are typed by hand; a changed default in ServerConfig,
// ClientLimitsConfig or the limits must be changed here too.
std::string usage() {
  return "usage: kelvrane-relay [options]\n"
         "  --listen HOST:PORT     address to listen on (default 127.0.0.1:8787; port 0 picks one)\n"
         "  --web DIR              serve this folder at /\n"
         "  --ttl-hours N          keep mailboxes, welcomes and blobs N hours (default 24;\n"
         "                         fractions allowed)\n"
         "  --store memory|redis://HOST:PORT[,HOST:PORT...][/DB]\n"
         "                         keep everything in RAM (default) or in a Redis (one server\n"
         "                         or nodes of a Redis Cluster) shared by\n"
         "                         several instances\n"
         "  --tls-cert FILE --tls-key FILE\n"
         "                         serve HTTPS and WSS with this PEM certificate chain and key\n"
         "  --max-store-mb N       ceiling of everything stored (default 2048)\n"
         "  Per client address (0 lifts a limit):\n"
         "  --max-conns-per-client N   open connections (default 256)\n"
         "  --requests-per-sec N   HTTP requests, bursts of ten seconds' worth (default 50)\n"
         "  --frames-per-sec N     live-channel frames, likewise (default 50)\n"
         "  --upload-mb-per-hour N bytes posted and uploaded (default 512)\n"
         "  --threads N            worker threads (default: one per usable core)\n"
         "  --header-timeout-secs N   drop requests whose header is not complete by then\n"
         "                         (default 10)\n"
         "  --idle-secs N          close live channels silent for N seconds (default 75)\n"
         "  --rtc-config FILE      JSON with \"ice_servers\" (and \"ttl_secs\") for calls\n"
         "  --ice-server URL       add a STUN/TURN server without credentials (repeatable)\n"
         "  --require-proof        take key packages only with a binding proof of the inbox's key\n";
}

// Stops at the first error or help flag. A repeated option overrides its earlier value, except
// --ice-server, which adds to a list.
std::variant<ServerConfig, HelpRequested, UsageError> parse_args(int argc, char** argv) {
  ServerConfig config;
  std::optional<std::filesystem::path> rtc_file;
  std::vector<std::string> ice_urls;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    std::optional<std::string_view> inline_value;
    // Only the first "=" splits, so "--rtc-config=a=b.json" keeps "a=b.json" as its value.
    if (const std::size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string_view::npos) {
      inline_value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    if (flag == "--help" || flag == "-h") return HelpRequested{};
    // This switch takes no value: "--require-proof=yes" skips this branch and ends as an unknown
    // option.
    if (flag == "--require-proof" && !inline_value) {
      config.require_proof = true;
      continue;
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, and advancing i keeps it from being
      // read as a flag.
      value = args[++i];
    } else {
      return UsageError{std::string(flag) + " needs a value"};
    }
    const auto bad = [&] { return UsageError{"invalid value for " + std::string(flag)}; };

    if (flag == "--listen") {
      if (!parse_listen(value, config)) return bad();
    } else if (flag == "--web") {
      std::error_code ec;
      // With the error code passed, a path that cannot be examined counts as no folder instead of
      // throwing.
      if (!std::filesystem::is_directory(value, ec)) return UsageError{"--web: not a folder"};
      config.web_root = std::filesystem::path(value);
    } else if (flag == "--ttl-hours") {
      const auto hours = parse_number<double>(value);
      // from_chars also reads "inf" and "nan" as doubles, hence the finite check before the range
      // of up to 8760 hours.
      if (!hours || !std::isfinite(*hours) || *hours <= 0 || *hours > 24.0 * 365) return bad();
      config.ttl = std::chrono::milliseconds(std::llround(*hours * 3'600'000.0));
      // A tiny fraction can round to nothing: 0.0000001 hours is 0.36 ms, which becomes 0 and is
      // refused.
      if (config.ttl.count() == 0) return bad();
    } else if (flag == "--max-store-mb") {
      const auto megabytes = parse_number<std::size_t>(value);
      // At the cap of 2^30 megabytes the product below is 2^50 bytes, which fits a 64-bit size_t.
      if (!megabytes || *megabytes == 0 || *megabytes > (std::size_t{1} << 30)) return bad();
      config.store_budget_bytes = *megabytes * 1024 * 1024;
    } else if (flag == "--threads") {
      const auto threads = parse_number<unsigned>(value);
      // Zero is refused here because a thread count of 0 in the config means that none was chosen.
      if (!threads || *threads == 0 || *threads > 256) return bad();
      config.threads = *threads;
    } else if (flag == "--header-timeout-secs") {
      const auto seconds = parse_number<unsigned>(value);
      if (!seconds || *seconds == 0) return bad();
      config.header_timeout = std::chrono::seconds(*seconds);
    } else if (flag == "--idle-secs") {
      const auto seconds = parse_number<unsigned>(value);
      if (!seconds || *seconds == 0) return bad();
      config.idle_timeout = std::chrono::seconds(*seconds);
    } else if (flag == "--store") {
      if (value == "memory") {
        // Undoes an earlier Redis address, so the last --store wins.
        config.redis.reset();
      } else if (auto redis = parse_redis_url(value)) {
        config.redis = std::move(*redis);
      } else {
        return bad();
      }
    } else if (flag == "--tls-cert") {
      config.tls_cert = std::filesystem::path(value);
    } else if (flag == "--tls-key") {
      config.tls_key = std::filesystem::path(value);
    } else if (flag == "--max-conns-per-client") {
      const auto count = parse_number<unsigned>(value);
      if (!count) return bad();
      config.client_limits.max_connections = *count;
    } else if (flag == "--requests-per-sec" || flag == "--frames-per-sec" || flag == "--upload-mb-per-hour") {
      const auto rate = parse_number<double>(value);
      // Zero passes, since it lifts the limit; the three rates share this check and differ only in
      // where they are stored.
      if (!rate || !std::isfinite(*rate) || *rate < 0) return bad();
      if (flag == "--requests-per-sec") config.client_limits.requests_per_second = *rate;
      if (flag == "--frames-per-sec") config.client_limits.frames_per_second = *rate;
      if (flag == "--upload-mb-per-hour") {
        config.client_limits.upload_bytes_per_hour = *rate * 1024 * 1024;
      }
    } else if (flag == "--rtc-config") {
      rtc_file = std::filesystem::path(value);
    } else if (flag == "--ice-server") {
      if (value.empty()) return bad();
      ice_urls.emplace_back(value);
    } else {
      return UsageError{"unknown option " + std::string(flag)};
    }
  }

  // Refuses one without the other; both or neither pass.
  if (config.tls_cert.has_value() != config.tls_key.has_value()) {
    return UsageError{"--tls-cert and --tls-key go together"};
  }
  auto rtc = build_rtc_config(rtc_file, ice_urls);
  if (auto* error = std::get_if<std::string>(&rtc)) return UsageError{std::move(*error)};
  config.rtc_config = std::move(std::get<nlohmann::json>(rtc));
  return config;
}

}  // namespace kz::relay
