/*
 * Checks the content type picked for a path, including paths for which the general binary type is
 * the answer.
 */
#include "content_type.hpp"

#include <gtest/gtest.h>

namespace kz::host {
namespace {

TEST(ContentType, ChosenByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // Letter case is ignored. A dot in a folder name, as in "/v1.2/LICENSE", is no extension, and a
  // missing, empty or unknown one gives application/octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/anleitung.html", "text/html"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/version.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/icon-192.png", "image/png"},
      {"/assets/index-3f2a.js", "text/javascript"},
      {"/assets/index-3f2a.css", "text/css"},
      {"/assets/crypto_core.wasm", "application/wasm"},
      {"/ICON-512.PNG", "image/png"},
      {"/LICENSE", "application/octet-stream"},
      {"/v1.2/LICENSE", "application/octet-stream"},
      {"/archive.tar.xz", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kz::host
