// Feeds arbitrary bytes through the HTTP request parser, the router and the REST handlers with
// a real in-memory store, the way an HTTP session does.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/http.hpp>
#include <sodium.h>

#include "api.hpp"
#include "hub.hpp"
#include "limits.hpp"
#include "memory_store.hpp"
#include "request_handler.hpp"
#include "route.hpp"
#include "static_site.hpp"

namespace {

using namespace kz::relay;

struct Relay {
  Relay() {
    if (sodium_init() < 0) __builtin_trap();
  }
  Hub hub;
  MemoryStore store{std::chrono::hours(1), 64 * 1024 * 1024, hub};
  RequestHandler handler{Api(store, nlohmann::json::object(), false), StaticSite(std::nullopt)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Relay relay;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The router alone, for every method.
  for (Method method : {Method::get, Method::post, Method::options}) {
    (void)parse_route(method, input);
  }
  (void)percent_decode(input);

  // Whole requests, possibly several in a row as on a keep-alive connection.
  beast::error_code ec;
  std::string_view rest = input;
  while (!rest.empty()) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits::kMaxHeaderBytes));
    parser.body_limit(limits::kMaxJsonBodyBytes);
    parser.eager(true);
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec || !parser.is_done() || used == 0) break;
    rest.remove_prefix(used);
    Request request = parser.release();
    (void)relay.handler.handle(request);
  }
  return 0;
}
