/*
 * Maps a file name's extension to a media type through a fixed table, with a generic binary type
 * as the fallback.
 */
#include "content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace kz::host {
namespace {

// Keep the count equal to the list: a larger one leaves empty pairs, and a name ending in a dot
// would match one and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
    {"html", "text/html"},
    {"webmanifest", "application/manifest+json"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    // Streaming compilation of the crypto core needs the exact wasm type.
    {"wasm", "application/wasm"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"txt", "text/plain"},
    {"map", "application/json"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  // Only the last path segment is searched for a dot, so "/v1.2/LICENSE" counts as having no
  // extension, while "/app.min.JS" gives "JS", then "js".
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = std::find_if(kTypes.begin(), kTypes.end(), [&](const auto& entry) { return entry.first == ext; });
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace kz::host
