/*
 * Assembles the web view from three parts: a context with its profile and app scheme, the engine
 * settings, and the script that announces the host. The context comes first because the view is
 * built on it, and the policies are attached before the view is returned, so they are in place
 * before the caller loads a page.
 */
#include "gtk/app_web_view.hpp"

#include <string>

#include "app_origin.hpp"
#include "gtk/app_scheme.hpp"
#include "gtk/data_directories.hpp"
#include "gtk/secret_service.hpp"
#include "gtk/download_handler.hpp"
#include "gtk/navigation_policy.hpp"
#include "gtk/permission_policy.hpp"
#ifdef KZ_HOST_TEST_PROBE
#include "gtk/test_probe.hpp"
#endif

namespace kz::host::gtk {
namespace {

GObjectPtr<WebKitWebContext> create_context(const AppConfig& config) {
  const DataDirectories dirs = data_directories(config.identity.identifier);
  // Both folders are fixed when the manager is created. The context keeps its own reference to it,
  // so the local one may go at return.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", dirs.data.c_str(), "base-cache-directory", dirs.cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  register_app_scheme(context.get(), config.assets);
  apply_download_handler(context.get());
  return context;
}

GObjectPtr<WebKitSettings> create_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  WebKitSettings* s = settings.get();
  webkit_settings_set_enable_media_stream(s, TRUE);
  webkit_settings_set_enable_webrtc(s, TRUE);
  webkit_settings_set_enable_mediasource(s, TRUE);
  // Lets the page start sound or video without a click first.
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
#ifdef KZ_HOST_TEST_PROBE
  webkit_settings_set_enable_write_console_messages_to_stdout(s, test_probe_requested());
#endif
  return settings;
}

GObjectPtr<WebKitUserContentManager> create_user_content() {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  // Injected at document start so the marker exists before the page's own scripts run. Top frame
  // and allow list together keep it, and the device secret in it, out of embedded frames and pages
  // of other origins.
  WebKitUserScript* marker =
      webkit_user_script_new(host_marker_script(load_device_secret()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), marker);
  // The manager holds its own reference to the script, so ours is dropped.
  webkit_user_script_unref(marker);
  return content;
}

}  // namespace

AppWebView create_app_web_view(const AppConfig& config) {
  AppWebView result{create_context(config), nullptr};
  const auto settings = create_settings();
  const auto content = create_user_content();
  // Context and content manager can only be set at construction, hence g_object_new with
  // properties. The view takes its own references, so settings and content may be released at
  // return.
  result.view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", result.context.get(), "settings",
                                        settings.get(), "user-content-manager", content.get(), nullptr));
  auto* view = WEBKIT_WEB_VIEW(result.view);
  apply_navigation_policy(view);
  apply_permission_policy(result.context.get(), view);
#ifdef KZ_HOST_TEST_PROBE
  attach_test_probe(view);
#endif
  return result;
}

}  // namespace kz::host::gtk
