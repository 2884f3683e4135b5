#include "request_handler.hpp"

namespace kz::relay {
namespace {

// The custom headers the client sends; browsers on any origin (and the desktop window's own
// scheme) call the API, and authentication travels in headers, never in cookies.
constexpr const char* kAllowedHeaders = "Content-Type, X-Inbox-Auth, X-Inbox-Id, X-Mailbox-Auth, X-Mailbox-Id";

// The update manifest is read by the desktop window from another origin as well.
bool wants_cors(std::string_view target) {
  return target.starts_with("/api/") || target == "/version.json" || target.starts_with("/version.json?");
}

void add_cors(Response& response) {
  std::visit([](auto& message) { message.set(http::field::access_control_allow_origin, "*"); }, response);
}

StringResponse preflight() {
  StringResponse response{http::status::no_content, 11};
  response.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
  response.set(http::field::access_control_allow_headers, kAllowedHeaders);
  response.set(http::field::access_control_max_age, "600");
  return response;
}

}  // namespace

Method method_of(http::verb verb) {
  switch (verb) {
    case http::verb::get: return Method::get;
    case http::verb::head: return Method::head;
    case http::verb::post: return Method::post;
    case http::verb::options: return Method::options;
    default: return Method::other;
  }
}

RequestHandler::RequestHandler(Api api, StaticSite site) : api_(std::move(api)), site_(std::move(site)) {}

Response RequestHandler::handle(Request& request) const {
  const std::string_view target(request.target().data(), request.target().size());
  Route route = parse_route(method_of(request.method()), target);
  Response response = std::visit(
      [&](auto& step) -> Response {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, route::Preflight>) {
          return preflight();
        } else if constexpr (std::is_same_v<Step, route::LiveChannel>) {
          return text_response(http::status::upgrade_required, "WebSocket upgrade required");
        } else if constexpr (std::is_same_v<Step, route::StaticFile>) {
          return site_.serve(step.path, request);
        } else if constexpr (std::is_same_v<Step, route::Reject>) {
          StringResponse reject = text_response(static_cast<http::status>(step.status), step.text);
          if (!step.allow.empty()) reject.set(http::field::allow, step.allow);
          return reject;
        } else {
          return api_(step, request);
        }
      },
      route);
  if (wants_cors(target)) add_cors(response);
  std::visit(
      [&](auto& message) {
        // No answer, a stored blob least of all, may be sniffed into something a browser runs.
        message.set("X-Content-Type-Options", "nosniff");
        message.version(request.version());
        message.keep_alive(request.keep_alive());
      },
      response);
  return response;
}

}  // namespace kz::relay
