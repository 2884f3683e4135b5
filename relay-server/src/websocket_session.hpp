#pragma once
// One live channel connection: frames in, replies and pushes out through one bounded queue.
// A client that cannot keep up with its pushes is disconnected rather than buffered forever.

#include <list>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "connections.hpp"
#include "http_types.hpp"
#include "hub.hpp"
#include "live_channel.hpp"
#include "server_context.hpp"

namespace kz::relay {

// `Stream` is a TCP stream, or a TLS stream over one.
template <typename Stream>
class WebSocketSession : public Connection,
                         public Subscriber,
                         public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  WebSocketSession(Stream&& stream, ClientHandle client, ServerContext& context);
  ~WebSocketSession() override;

  // Completes the upgrade that `request` asked for.
  void run(Request request);
  void deliver(std::shared_ptr<const std::string> frame) override;
  void close_for_resync() override { stop(); }
  void stop() override;

 private:
  void on_accept(beast::error_code ec);
  void do_read();
  void on_read(beast::error_code ec, std::size_t bytes);
  void enqueue(std::shared_ptr<const std::string> frame);
  void do_write();
  void on_write(beast::error_code ec, std::size_t bytes);
  void do_close();
  void drop_queued();
  void abort();

  beast::websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  ServerContext& context_;
  ClientHandle client_;
  std::optional<LiveChannel> channel_;
  // A list, not a deque: an idle channel (the usual case) then holds no queue memory at all.
  std::list<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  ConnectionRegistry::Id registration_ = 0;
};

}  // namespace kz::relay
