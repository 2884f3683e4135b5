#pragma once
// What the Windows window answers the runtime: response headers of the app scheme, the
// permissions it grants, and the start-up texts.

#include <string>
#include <string_view>

#include "win/webview2.hpp"

namespace kz::host::win {

// Header block of an app-scheme response: its type and the resource policy, which the engine
// enforces for everything the page loads or connects to.
std::string response_headers(std::string_view content_type);
std::string_view reason_phrase(int status);

// Camera, microphone, notifications and clipboard reading for the app origin; nothing else and
// nothing for any other origin.
bool grants_permission(std::string_view origin_uri, wv2::PermissionKind kind);

inline constexpr const char* kRuntimeMissingText =
    "Die Microsoft Edge WebView2 Runtime fehlt. Du bekommst sie kostenlos bei Microsoft unter "
    "https://developer.microsoft.com/microsoft-edge/webview2/ (\"Evergreen Bootstrapper\"). "
    "Installiere sie und starte Kelvrane Zire danach erneut.";

}  // namespace kz::host::win
