#pragma once
// The HTTP message types the relay reads and writes.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/optional.hpp>

namespace kz::relay {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// A response body that shares stored bytes instead of copying them (blob downloads).
struct SharedBytesBody {
  using value_type = std::shared_ptr<const std::string>;

  static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (!body_ || body_->empty()) return boost::none;
      return {{net::const_buffer(body_->data(), body_->size()), false}};
    }

   private:
    const value_type& body_;
  };
};

// What a connection runs over: plain TCP, or TLS when the relay has a certificate.
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using BytesResponse = http::response<SharedBytesBody>;
using Response = std::variant<StringResponse, FileResponse, BytesResponse>;

// A plain-text answer with the given status.
StringResponse text_response(http::status status, std::string text);
// A JSON answer with status 200.
StringResponse json_response(std::string json_text);

}  // namespace kz::relay
