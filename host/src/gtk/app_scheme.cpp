/*
 * Answers WebKit's requests for the app scheme from the embedded asset table. Registration hands
 * WebKit the table's address; each request then has its URI turned into a path, the file served,
 * and the result wrapped as a stream with status and headers. A URI that names no valid path gets
 * the same 404 as a missing file.
 */
#include "gtk/app_scheme.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app_origin.hpp"
#include "gtk/gobject_ptr.hpp"
#include "resource_policy.hpp"

namespace kz::host::gtk {
namespace {

void finish_with(WebKitURISchemeRequest* request, AssetResponse response) {
  using Body = std::vector<std::uint8_t>;
  // The vector moves to the heap because WebKit may read the stream after this function has
  // returned.
  auto body = std::make_unique<Body>(std::move(response.body));
  // GBytes takes over the vector, so a multi-megabyte file is not copied again.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { std::unique_ptr<Body>(static_cast<Body*>(p)); }, body.get());
  // From here the GBytes free function deletes the vector; keeping ownership here as well would
  // free it twice.
  body.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  // The stream holds its own reference, so the bytes live until the stream is gone.
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  // A string_view need not end in a null character, which the C calls below depend on.
  const std::string content_type(response.content_type);
  webkit_uri_scheme_response_set_content_type(answer.get(), content_type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kResourcePolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void handle_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& assets = *static_cast<const AssetTable*>(user_data);
  const auto path = asset_path_of(webkit_uri_scheme_request_get_uri(request));
  try {
    finish_with(request, path ? assets.serve(*path) : AssetTable::not_found());
  } catch (const std::exception& e) {
    // A corrupt file makes serve() throw. The exception must not pass through WebKit's C frames,
    // so it ends here as a failed request.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable& assets) {
  const std::string scheme(kAppScheme);
  // The table is passed without a destroy callback, so ownership stays with the caller. The
  // const_cast only satisfies gpointer; handle_request restores the const.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, const_cast<AssetTable*>(&assets),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kz::host::gtk
