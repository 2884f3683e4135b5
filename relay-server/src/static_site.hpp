#pragma once
// Serves the web folder given with --web: the same UI that the desktop window embeds, so that
// browsers (guest links) can open it. No request path may leave the folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "http_types.hpp"

namespace kz::relay {

class StaticSite {
 public:
  // No root: every file request is answered 404.
  explicit StaticSite(std::optional<std::filesystem::path> root);

  // The file a decoded request path names, when it lies inside the folder.
  [[nodiscard]] std::optional<std::filesystem::path> resolve(std::string_view path) const;

  [[nodiscard]] Response serve(std::string_view path, const Request& request) const;

 private:
  std::optional<std::filesystem::path> root_;  // canonical
};

// Content type by file name extension.
[[nodiscard]] std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace kz::relay
