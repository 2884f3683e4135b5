/*
 * Checks the address rules that tie the web view to the app: which request addresses become asset
 * paths, which belong to the app's own origin, and which navigations stay in the view or go out to
 * a browser. One test also fixes the exact text of the script that marks the host. The table tests
 * print the address with each failure, because all rows share one line.
 */
#include "app_origin.hpp"

#include <gtest/gtest.h>

namespace kz::host {
namespace {

TEST(AppOrigin, RequestUrisMapToDecodedAssetPaths) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> path;
  };
  // A broken escape gives no path at all instead of a partly decoded one. The host must match
  // whole: "apps", "app.example" and "app:8080" fail although they begin with "app".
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
  // stays_in_app_view accepts this same blob address below, so the two questions must keep
  // separate answers.
  EXPECT_FALSE(is_app_uri("blob:kelvrane://app/1234"));
  EXPECT_FALSE(is_app_uri("https://relay.example/anleitung.html"));
}

TEST(AppOrigin, MarkerCarriesTheDeviceSecretOnlyWhenThereIsOne) {
  // The script is compared whole, so a new version number must be changed here too. Without a
  // secret the key is absent, not null.
  EXPECT_EQ(host_marker_script(std::nullopt),
            "window.__KELVRANE_HOST__ = Object.freeze({ kind: \"desktop\", version: \"1.0.0\" });");
  EXPECT_EQ(host_marker_script("0a1b"),
            "window.__KELVRANE_HOST__ = Object.freeze({ kind: \"desktop\", version: \"1.0.0\", "
            "deviceSecret: \"0a1b\" });");
}

TEST(AppOrigin, ViewFollowsOnlyItsOwnDocumentsAndHandsOnlyWebAddressesOn) {
  struct Case {
    std::string_view uri;
    bool stays;
    bool web;
  };
  // Both flags can be false: such an address is neither shown nor handed on.
  const Case cases[] = {
      {"kelvrane://app/anleitung.html", true, false},       {"blob:kelvrane://app/1234", true, false},
      {"data:image/png;base64,AAAA", true, false},          {"about:blank", true, false},
      {"https://relay.example/download.html", false, true}, {"http://127.0.0.1:8787/info.html", false, true},
      {"file:///C:/Windows/win.ini", false, false},         {"javascript:alert(1)", false, false},
      {"mailto:someone@example.org", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stays_in_app_view(c.uri), c.stays) << c.uri;
    EXPECT_EQ(is_web_address(c.uri), c.web) << c.uri;
  }
}

}  // namespace
}  // namespace kz::host
