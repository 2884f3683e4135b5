/*
 * Builds complete HTTP/1.1 answers with a string body, ready to be sent.
 */
#include "http_types.hpp"

namespace kz::relay {

StringResponse text_response(http::status status, std::string text) {
  StringResponse response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(text);
  // Derives Content-Length from the body, so it must come after the body is assigned.
  response.prepare_payload();
  return response;
}

StringResponse json_response(std::string json_text) {
  StringResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(json_text);
  response.prepare_payload();
  return response;
}

}  // namespace kz::relay
