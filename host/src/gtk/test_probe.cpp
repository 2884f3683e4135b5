/*
 * Runs a script from a file inside the loaded page and reports page loads and the script's result
 * on stdout. attach_test_probe connects the load handlers only when the hook is set;
 * on_load_changed starts the script at the first finished load, and on_probe_done prints the
 * outcome once the asynchronous call completes.
 */
#include "gtk/test_probe.hpp"

#include <cstdio>
#include <cstdlib>

#include "gtk/gobject_ptr.hpp"
#include "host_environment.hpp"

namespace kz::host::gtk {
namespace {

void print_line(const char* tag, const char* text) {
  std::printf("%s: %s\n", tag, text);
  // stdout is fully buffered on a pipe, so without the flush a waiting reader would see the line
  // late.
  std::fflush(stdout);
}

void on_probe_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  // Null means the call failed, for example because the script threw, and error then holds the
  // reason.
  if (value == nullptr) {
    print_line("probe-error", error->message);
    g_error_free(error);
    return;
  }
  GCharPtr json(jsc_value_to_json(value.get(), 0));
  print_line("probe", json != nullptr ? json.get() : "undefined");
}

constexpr const char* kProbeRanKey = "kz-probe-ran";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Every committed document is reported, so a test can see the view leave the app.
  if (event == WEBKIT_LOAD_COMMITTED) print_line("committed", webkit_web_view_get_uri(view));
  if (event != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(view), kProbeRanKey)) return;
  // The mark stays with the view, so later loads do not repeat the probe. It is set before the
  // file is read, so a failed read is not retried either.
  g_object_set_data(G_OBJECT(view), kProbeRanKey, GINT_TO_POINTER(1));
  gchar* body = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(std::getenv(kProbeVariable), &body, nullptr, &error)) {
    print_line("probe-error", error->message);
    g_error_free(error);
    return;
  }
  GCharPtr owned(body);
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_probe_done,
                                                 nullptr);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::printf("load-failed: %s: %s\n", uri, error->message);
  std::fflush(stdout);
  // FALSE lets WebKit go on to show its own error page.
  return FALSE;
}

}  // namespace

bool test_probe_requested() {
  const char* path = std::getenv(kProbeVariable);
  // A variable set to an empty string counts as not set.
  return path != nullptr && *path != '\0';
}

void attach_test_probe(WebKitWebView* view) {
  if (!test_probe_requested()) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

}  // namespace kz::host::gtk
