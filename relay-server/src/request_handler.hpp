#pragma once
// Answers one HTTP request (everything except the WebSocket upgrade): the REST operations, CORS,
// and the web folder.

#include "api.hpp"
#include "http_types.hpp"
#include "route.hpp"
#include "static_site.hpp"

namespace kz::relay {

[[nodiscard]] Method method_of(http::verb verb);

class RequestHandler {
 public:
  RequestHandler(Api api, StaticSite site);

  // The request's body may be moved into the store.
  [[nodiscard]] Response handle(Request& request) const;

 private:
  Api api_;
  StaticSite site_;
};

}  // namespace kz::relay
