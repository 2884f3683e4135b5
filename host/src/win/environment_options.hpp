#pragma once

#include "win/com.hpp"
#include "win/webview2.hpp"

namespace kz::host::win {

// The options the WebView2 environment is created with: the app scheme registered as a secure
// scheme with an authority ("kelvrane://app"), so the runtime routes its requests to the
// window's resource handler and treats the page as a secure context.
ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options();

// Oldest runtime that knows every interface the window uses (custom scheme registration).
inline constexpr const wchar_t* kTargetBrowserVersion = L"110.0.1587.40";

}  // namespace kz::host::win
