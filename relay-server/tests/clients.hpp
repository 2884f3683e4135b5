#pragma once
// Minimal HTTP and WebSocket clients for talking to the relay over loopback. Every wait is
// bounded, so a misbehaving server fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace kz::relay::test {

using namespace std::chrono_literals;
using Headers = std::map<std::string, std::string>;

struct HttpReply {
  unsigned status = 0;
  std::string body;
  Headers headers;  // names in lower case

  [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(body); }
  [[nodiscard]] std::string header(const std::string& lower_name) const;
};

class HttpClient {
 public:
  // `source` is the loopback address the client connects from; tests of per-client limits play
  // several clients with 127.0.0.x.
  explicit HttpClient(std::uint16_t port, std::string source = "127.0.0.1") : port_(port), source_(std::move(source)) {}

  HttpReply get(std::string_view target, const Headers& headers = {}) const;
  HttpReply post(std::string_view target, std::string body, const Headers& headers = {}) const;
  HttpReply request(boost::beast::http::verb method, std::string_view target, std::string body,
                    const Headers& headers) const;
  // Writes `bytes` as they are and reads what comes back until the server closes or goes quiet.
  std::string raw(std::string_view bytes) const;

 private:
  std::uint16_t port_;
  std::string source_;
};

class WsClient {
 public:
  explicit WsClient(std::uint16_t port, std::string_view target = "/ws", const std::string& source = "127.0.0.1");

  void send(const nlohmann::json& frame);
  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  // Sends one message as several frames of at most `frame_bytes` each.
  void send_fragmented(const std::string& data, std::size_t frame_bytes, bool text = true);
  // The next frame received, parsed; none when nothing came in time or the channel closed.
  std::optional<nlohmann::json> next(std::chrono::milliseconds timeout = 5s);
  // Sends a ping and answers every frame that arrived before its pong. Pushes for posts that
  // were answered before this call are already queued ahead of the pong.
  std::vector<nlohmann::json> drain();
  // Waits until the server closes the channel.
  bool wait_closed(std::chrono::milliseconds timeout = 5s);

 private:
  void do_read();

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> frames_;
  bool closed_ = false;
};

// Connects `socket` from the loopback address `source` to the relay's port.
void connect_from(boost::asio::ip::tcp::socket& socket, const std::string& source, std::uint16_t port);

// The credentials and ids tests use; distinct per call.
std::string unique_id(std::string_view prefix);

}  // namespace kz::relay::test
