/*
 * Lets a test talk to a relay on the loopback address through HTTP requests, raw bytes and a
 * WebSocket, all on the test's own thread. Each HTTP call makes its own io_context and connection,
 * runs the write and the read to their end, and returns a copied reply or throws. A WsClient keeps
 * one connection with a read pending on it. That read's handler queues frames, but it runs only
 * while next, drain or wait_closed turns the context, so closed_ and the queue stand still between
 * those calls.
 */
#include "clients.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace kz::relay::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr auto kIoTimeout = 30s;

tcp::endpoint loopback(std::uint16_t port) { return {net::ip::make_address("127.0.0.1"), port}; }

// Runs the context until `done` or the timeout.
void run_until(net::io_context& ioc, const bool& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // A context that has run out of work stays stopped, and run_one_for would return at once
    // without this.
    ioc.restart();
    // At most one handler runs per turn, so `done` is looked at again after each.
    ioc.run_one_for(deadline - std::chrono::steady_clock::now());
  }
}

}  // namespace

void connect_from(tcp::socket& socket, const std::string& source, std::uint16_t port) {
  socket.open(tcp::v4());
  // Binding before connecting fixes the address the relay sees as the client's; port 0 leaves the
  // port to the system.
  socket.bind({net::ip::make_address(source), 0});
  socket.connect(loopback(port));
}

std::string HttpReply::header(const std::string& lower_name) const {
  // The names were put in lower case when the reply was built, so a name with capitals is never
  // found.
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply HttpClient::get(std::string_view target, const Headers& headers) const {
  return request(http::verb::get, target, {}, headers);
}

HttpReply HttpClient::post(std::string_view target, std::string body, const Headers& headers) const {
  return request(http::verb::post, target, std::move(body), headers);
}

HttpReply HttpClient::request(http::verb method, std::string_view target, std::string body,
                              const Headers& headers) const {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  connect_from(stream.socket(), source_, port_);
  http::request<http::string_body> request{method, std::string(target), 11};
  request.set(http::field::host, "127.0.0.1");
  // set replaces a field of the same name, so a caller can override the host given above.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = std::move(body);
  // Adds the Content-Length. A POST gets one even when its body is empty; a GET without a body
  // gets none.
  if (method == http::verb::post || !request.body().empty()) request.prepare_payload();

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The parser's default limit is 8 MB, too little for the largest blobs that tests download.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD reply may state a Content-Length though no body follows, and the parser would wait for
  // those bytes.
  if (method == http::verb::head) parser.skip(true);
  bool done = false;
  beast::error_code failure;
  stream.expires_after(kIoTimeout);
  http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
    if (ec) {
      failure = ec;
      done = true;
      return;
    }
    http::async_read(stream, buffer, parser, [&](beast::error_code read_ec, std::size_t) {
      failure = read_ec;
      done = true;
    });
  });
  run_until(ioc, done, kIoTimeout);
  if (!done) throw std::runtime_error("HTTP request timed out");
  if (failure) throw std::runtime_error("HTTP request failed: " + failure.message());

  const auto& response = parser.get();
  HttpReply reply;
  reply.status = response.result_int();
  reply.body = response.body();
  for (const auto& field : response) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // If a field is repeated, the last value wins.
    reply.headers[name] = std::string(field.value());
  }
  return reply;
}

std::string HttpClient::raw(std::string_view bytes) const {
  net::io_context ioc;
  tcp::socket socket(ioc);
  connect_from(socket, source_, port_);
  net::write(socket, net::buffer(bytes.data(), bytes.size()));
  // Nothing more will come, so the server closes once it has answered.
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string received;
  std::array<char, 4096> chunk{};
  bool done = false;
  // The handler has to start the next read, and a lambda cannot name itself, hence the
  // std::function. It lives on this stack frame, as does the context that runs it.
  std::function<void()> read_more = [&] {
    socket.async_read_some(net::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
      received.append(chunk.data(), n);
      if (ec) {
        done = true;
        return;
      }
      read_more();
    });
  };
  read_more();
  // No error is raised on a timeout: the caller gets whatever arrived within three seconds.
  run_until(ioc, done, 3s);
  return received;
}

WsClient::WsClient(std::uint16_t port, std::string_view target, const std::string& source) : ws_(ioc_) {
  connect_from(beast::get_lowest_layer(ws_).socket(), source, port);
  ws_.handshake("127.0.0.1", std::string(target));
  do_read();
}

void WsClient::do_read() {
  ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      return;
    }
    frames_.push_back(beast::buffers_to_string(buffer_.data()));
    // async_read appends to the buffer, so without this the next frame would begin with the text
    // of this one.
    buffer_.consume(buffer_.size());
    do_read();
  });
}

void WsClient::send(const nlohmann::json& frame) { send_text(frame.dump()); }

void WsClient::send_text(const std::string& text) {
  // The message type is a setting of the stream that lasts, so each send sets it again.
  ws_.text(true);
  ws_.write(net::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
  ws_.binary(true);
  ws_.write(net::buffer(bytes));
}

void WsClient::send_fragmented(const std::string& data, std::size_t frame_bytes, bool text) {
  ws_.text(text);
  for (std::size_t at = 0; at < data.size(); at += frame_bytes) {
    const std::size_t size = std::min(frame_bytes, data.size() - at);
    // Only the last piece carries the final flag: 10 bytes with frame_bytes 4 go out as 4, 4 and
    // 2. Empty data sends nothing, and frame_bytes must be above zero for the loop to advance.
    ws_.write_some(at + size == data.size(), net::buffer(data.data() + at, size));
  }
}

std::optional<nlohmann::json> WsClient::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (frames_.empty() && !closed_ && std::chrono::steady_clock::now() < deadline) {
    ioc_.restart();
    ioc_.run_one_for(deadline - std::chrono::steady_clock::now());
  }
  // Frames received before a close are still handed out; nothing is returned only when none is
  // left after a close or the timeout.
  if (frames_.empty()) return std::nullopt;
  std::string text = std::move(frames_.front());
  frames_.pop_front();
  return nlohmann::json::parse(text);
}

std::vector<nlohmann::json> WsClient::drain() {
  // The pong marks the end: what the relay queued before answering the ping arrives ahead of it
  // and is returned in order.
  send({{"op", "ping"}});
  std::vector<nlohmann::json> before_pong;
  while (auto frame = next()) {
    if (frame->value("type", "") == "pong") return before_pong;
    before_pong.push_back(std::move(*frame));
  }
  throw std::runtime_error("no pong from the live channel");
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && std::chrono::steady_clock::now() < deadline) {
    // Frames that arrive during the wait are thrown away, so a test must read those it needs
    // first.
    frames_.clear();
    ioc_.restart();
    ioc_.run_one_for(deadline - std::chrono::steady_clock::now());
  }
  return closed_;
}

std::string unique_id(std::string_view prefix) {
  // The counter separates calls that fall in the same clock tick; the clock separates processes,
  // whose counters all begin at zero.
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace kz::relay::test
