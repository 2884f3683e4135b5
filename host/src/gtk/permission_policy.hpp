#pragma once

#include <webkit2/webkit2.h>

namespace kz::host::gtk {

// Grants the app origin what the messenger uses (camera, microphone, screen capture, device
// labels, notifications) and denies every other permission and every other origin.
void apply_permission_policy(WebKitWebContext* context, WebKitWebView* view);

}  // namespace kz::host::gtk
