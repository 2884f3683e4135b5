/*
 * Answers come from fixed rules without state: a status other than 200 and 404 reads as a server
 * error, and a permission kind that is not listed is refused.
 */
#include "win/web_policy.hpp"

#include "app_origin.hpp"
#include "resource_policy.hpp"

namespace kz::host::win {

std::string response_headers(std::string_view content_type) {
  std::string headers = "Content-Type: ";
  headers += content_type;
  // CRLF separates the two headers; none follows the last one.
  headers += "\r\nContent-Security-Policy: ";
  headers += kResourcePolicy;
  return headers;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

bool grants_permission(std::string_view origin_uri, wv2::PermissionKind kind) {
  if (!is_app_uri(origin_uri)) return false;
  switch (kind) {
    case wv2::kPermissionMicrophone:
    case wv2::kPermissionCamera:
    case wv2::kPermissionNotifications:
    case wv2::kPermissionClipboardRead: return true;
    default: return false;
  }
}

}  // namespace kz::host::win
