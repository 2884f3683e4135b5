/*
 * Answers permission requests at once, without a prompt, from two facts: the page the view shows
 * and the kind of request. apply_permission_policy first seeds the context's notification
 * permissions, then connects on_permission_request for whatever the page asks later.
 */
#include "gtk/permission_policy.hpp"

#include <string>

#include "app_origin.hpp"

namespace kz::host::gtk {
namespace {

bool is_granted_kind(WebKitPermissionRequest* request) {
  return WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
         WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // The view's current address stands for the requester. It is null before anything has loaded,
  // and the request is then denied.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_app_uri(uri) && is_granted_kind(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void apply_permission_policy(WebKitWebContext* context, WebKitWebView* view) {
  // Notifications are granted up front, so the page sees "granted" from the first start on.
  const std::string origin_uri = std::string(kAppOrigin) + "/";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(origin_uri.c_str());
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  // This frees only the list cells, so the origin needs its own unref.
  g_list_free(allowed);
  webkit_security_origin_unref(origin);

  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace kz::host::gtk
