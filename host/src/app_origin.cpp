/*
 * Sorts URIs into app, in-view and web addresses, maps app URIs to asset paths and builds the
 * marker script. The origin test is the base of the rest: asset_path_of refuses whatever fails it,
 * then cuts and decodes the remainder. The functions keep no state.
 */
#include "app_origin.hpp"

#include "app_identity.h"

namespace kz::host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The version and the secret are inserted without escaping, so neither may contain a quote or a
// backslash; hex digits meet that.
std::string host_marker_script(std::optional<std::string_view> device_secret) {
  std::string script = "window.__KELVRANE_HOST__ = Object.freeze({ kind: \"desktop\", version: \"";
  script += kAppIdentity.version;
  script += "\"";
  if (device_secret) {
    script += ", deviceSecret: \"";
    script += *device_secret;
    script += "\"";
  }
  return script + " });";
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool stays_in_app_view(std::string_view uri) {
  return is_app_uri(uri) || uri.starts_with("blob:") || uri.starts_with("data:") || uri.starts_with("about:");
}

bool is_web_address(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

std::optional<std::string> asset_path_of(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  auto path = uri.substr(kAppOrigin.size());
  // Cut before decoding, so an escaped delimiter stays in the path: "/a%3Fb?x=1" gives "/a?b".
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  return percent_decode(path);
}

}  // namespace kz::host
