#pragma once
// One live channel connection: frames in, replies and pushes out through one bounded queue.
// A client that cannot keep up with its pushes is disconnected rather than buffered forever.
//
// Beast reads the client's frames and answers its control frames; the relay's own text frames
// arrive already framed (a push is framed once for all its subscribers) and everything queued
// goes to the socket in one gathered write.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "connections.hpp"
#include "http_types.hpp"
#include "hub.hpp"
#include "live_channel.hpp"
#include "server_context.hpp"

namespace kz::relay {

// A plain channel runs on the bare socket: the timed stream that carried its HTTP request would
// hold two timers and add a layer to every pending read, while Beast's own timer keeps the
// channel's idle timeout.
template <typename Stream>
struct ChannelStream {
  using type = Stream;
};
template <>
struct ChannelStream<PlainStream> {
  using type = net::ip::tcp::socket;
};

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
  using Frame = std::shared_ptr<const std::string>;
  using Strand = net::strand<net::io_context::executor_type>;
  enum class Queued { pending, start_flush, over_limit };

  // Adds a frame under the lock; says what the strand must do next.
  Queued enqueue(Frame frame);
  // The rest run on the connection's strand.
  void reply(std::string_view text);
  void flush();
  void on_write(beast::error_code ec, std::size_t bytes);
  void finish_batch();
  bool is_closing();
  // Call with the lock held.
  void drop_queued();
  void do_close();
  void abort();
  net::ip::tcp::socket& tcp_socket();

  beast::websocket::stream<typename ChannelStream<Stream>::type> ws_;
  // The socket's strand as its concrete type: a push posted to it skips the type-erased executor.
  Strand strand_;
  // Frames arrive piece by piece in this small array: Beast's whole-message read would size a
  // dynamic buffer for a full frame before it waits, and an idle channel would hold that for good.
  std::array<char, 256> piece_{};
  // A text message longer than one piece, gathered until its last piece.
  std::string message_;
  ServerContext& context_;
  ClientHandle client_;
  std::optional<LiveChannel> channel_;
  // Frames wait in `queue_` (filled from any thread) until the strand moves them to `batch_`
  // and writes them all at once. `flushing_` stays set from the moment a flush is due until
  // the queue is found empty, so a burst of pushes costs one post and few writes.
  std::mutex queue_mutex_;
  std::vector<Frame> queue_;
  std::size_t queued_bytes_ = 0;
  bool flushing_ = false;
  bool closing_ = false;
  std::vector<Frame> batch_;
  std::vector<net::const_buffer> buffers_;
  // A write of ours is outstanding on the socket.
  bool writing_ = false;
  ConnectionRegistry::Id registration_ = 0;
};

}  // namespace kz::relay
