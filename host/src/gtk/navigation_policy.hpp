#pragma once

#include <webkit2/webkit2.h>

namespace kz::host::gtk {

// Keeps the view on the app origin: navigations elsewhere and links that target a new window
// (help, download and legal pages on the relay) open in the user's browser instead, and only
// for http(s) addresses. The download of a newer version opens only for a manifest signed by the
// release key whose address stays on the relay (update_manifest.hpp).
void apply_navigation_policy(WebKitWebView* view);

}  // namespace kz::host::gtk
