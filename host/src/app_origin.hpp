#pragma once
// The origin the desktop window serves its UI from, and the marker the UI sees before its
// own scripts run. The UI treats either as "running inside the native shell" and then talks to
// its compiled-in default relay:
//   origin  kelvrane://app            (entry kelvrane://app/index.html; "/" serves index.html)
//   marker  window.__KELVRANE_HOST__ = Object.freeze({ kind: "desktop", version: "1.0.0" })
//           (plus deviceSecret: "<64 hex digits>" where the host can keep one)
// The scheme is registered secure and CORS-enabled, so the page may fetch and open WebSockets
// to the relay; its local storage is keyed by this origin.

#include <optional>
#include <string>
#include <string_view>

namespace kz::host {

inline constexpr std::string_view kAppScheme = "kelvrane";
inline constexpr std::string_view kAppOrigin = "kelvrane://app";
inline constexpr std::string_view kEntryUri = "kelvrane://app/index.html";

// Script injected at document start of every page of the origin. With a device secret (64 hex
// digits the host keeps in the operating system's secret store) the marker carries it as
// `deviceSecret`; the PIN lock mixes it into the PIN record's password.
std::string host_marker_script(std::optional<std::string_view> device_secret);

// The decoded asset path ("/", "/index.html", "/a b.txt") that a request URI names, or nothing
// when the URI is outside the app origin or carries a malformed escape. Query and fragment are
// ignored.
std::optional<std::string> asset_path_of(std::string_view uri);

// True for URIs within the app origin (navigation stays inside it).
bool is_app_uri(std::string_view uri);

// The app origin and the documents the UI itself creates (object URLs, data URLs, empty frames)
// and downloads of them: the only navigations the window's view follows.
bool stays_in_app_view(std::string_view uri);

// %XX escapes decoded (nothing else, "+" included); nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// http(s) addresses, the only ones handed to the user's browser.
bool is_web_address(std::string_view uri);

}  // namespace kz::host
