/*
 * Decides for each navigation or new-window request whether the view follows it, the user's
 * browser opens it, or it is dropped. The handler tests for an update download first, then for
 * addresses that stay in the view, and ignores the rest. Anything sent to the browser needs a user
 * gesture and must pass the http(s) check in open_in_browser.
 */
#include "gtk/navigation_policy.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "app_origin.hpp"
#include "update_manifest.hpp"

namespace kz::host::gtk {
namespace {

void open_in_browser(WebKitWebView* view, const char* uri) {
  if (!is_web_address(uri)) return;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri, GDK_CURRENT_TIME,
                              &error)) {
    g_warning("cannot open %s: %s", uri, error->message);
    g_error_free(error);
  }
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the engine's default
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Tested before the in-view rule, so such a URI never loads in the view, whatever its scheme;
  // the browser gets the address returned by update_download_address, not this URI.
  if (is_update_download_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    if (!webkit_navigation_action_is_user_gesture(action)) return TRUE;
    const auto download = update_download_address(uri, built_in_update_trust());
    if (download.address) {
      open_in_browser(view, download.address->c_str());
    } else {
      g_warning("update download refused: %s", download.refusal.c_str());
    }
    return TRUE;
  }
  // New-window requests fall through even for app URIs, and open_in_browser then drops those
  // because they are not http(s).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_in_app_view(uri)) {
    return FALSE;  // the engine's default, which also turns <a download> into a download
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) open_in_browser(view, uri);
  return TRUE;
}

}  // namespace

void apply_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
}

}  // namespace kz::host::gtk
