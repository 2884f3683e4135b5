#pragma once
// One HTTP connection: reads a request header, picks the body limit for the route, reads the
// body, answers; hands WebSocket upgrades at /ws to a WebSocketSession.

#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "connections.hpp"
#include "http_types.hpp"
#include "server_context.hpp"

namespace kz::relay {

// `Stream` is a TCP stream, or a TLS stream over one (then the handshake comes first).
template <typename Stream>
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(net::ip::tcp::socket&& socket, ClientHandle client, ServerContext& context);
  ~HttpSession() override;

  void run();
  void stop() override;
  [[nodiscard]] net::any_io_executor executor() { return stream_.get_executor(); }

 private:
  void on_handshake(beast::error_code ec);
  void do_read();
  void on_header(beast::error_code ec, std::size_t bytes);
  void read_body();
  void on_body(beast::error_code ec, std::size_t bytes);
  // Answers and closes the connection afterwards.
  void refuse(http::status status, std::string text);
  void respond(Response response);
  void on_write(bool close, beast::error_code ec, std::size_t bytes);
  void release_lease();
  void do_close();
  void discard_until_closed();

  Stream stream_;
  beast::flat_buffer buffer_;
  ServerContext& context_;
  ClientHandle client_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> response_in_flight_;
  std::size_t leased_bytes_ = 0;  // of the answer being written
  ConnectionRegistry::Id registration_ = 0;
  bool stopping_ = false;
};

}  // namespace kz::relay
