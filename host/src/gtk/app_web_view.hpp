#pragma once

#include <webkit2/webkit2.h>

#include "app_config.hpp"
#include "gtk/gobject_ptr.hpp"

namespace kz::host::gtk {

// The web engine set up for the app: persistent per-user profile, the app scheme, the host
// marker, the engine features the messenger needs and the navigation, permission and download
// policies.
struct AppWebView {
  GObjectPtr<WebKitWebContext> context;
  GtkWidget* view = nullptr;  // floating until added to a container
};

AppWebView create_app_web_view(const AppConfig& config);

}  // namespace kz::host::gtk
