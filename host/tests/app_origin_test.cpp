#include "app_origin.hpp"

#include <gtest/gtest.h>

namespace kz::host {
namespace {

TEST(AppOrigin, RequestUrisMapToDecodedAssetPaths) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"kelvrane://app/", "/"},
      {"kelvrane://app", "/"},
      {"kelvrane://app/index.html", "/index.html"},
      {"kelvrane://app/?v=2", "/"},
      {"kelvrane://app/assets/a%20b.txt?x=1#top", "/assets/a b.txt"},
      {"kelvrane://app/%C3%BC.txt", "/\xc3\xbc.txt"},
      {"kelvrane://app/%2e%2e/secret", "/../secret"},  // only ever a table key, never a file path
      {"kelvrane://app/%zz", std::nullopt},
      {"kelvrane://app/a%4", std::nullopt},
      {"kelvrane://app/a%", std::nullopt},
      {"kelvrane://apps/index.html", std::nullopt},
      {"kelvrane://app.example/index.html", std::nullopt},
      {"kelvrane://app:8080/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"http://127.0.0.1:8787/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri), c.path) << c.uri;
}

TEST(AppOrigin, OnlyTheAppOriginCountsAsInside) {
  EXPECT_TRUE(is_app_uri(kEntryUri));
  EXPECT_TRUE(is_app_uri("kelvrane://app#contact=abc"));
  EXPECT_FALSE(is_app_uri("kelvrane://application/"));
  EXPECT_FALSE(is_app_uri("blob:kelvrane://app/1234"));
  EXPECT_FALSE(is_app_uri("https://relay.example/anleitung.html"));
}

}  // namespace
}  // namespace kz::host
