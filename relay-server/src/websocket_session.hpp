#pragma once
// One live channel connection: frames in, replies and pushes out through one bounded queue.
// A client that cannot keep up with its pushes is disconnected rather than buffered forever.
//
// Beast answers the upgrade request; from then on the channel reads and writes the WebSocket
// frames itself on the bare stream, which keeps an idle connection down to its socket and the
// frame reader's state: a plain channel waits for readability and reads into its worker's one
// buffer. The relay's own text frames arrive already framed (a push is framed once for all its
// subscribers). A frame for an idle plain channel goes to the socket at once, from whichever
// thread has it; otherwise replies, pushes, pongs and the close frame join the queue, and
// everything queued goes out in one gathered write on the connection's worker.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include "connections.hpp"
#include "frame_reader.hpp"
#include "http_types.hpp"
#include "hub.hpp"
#include "live_channel.hpp"
#include "server_context.hpp"

namespace kz::relay {

// A plain channel runs on the bare socket: the timed stream that carried its HTTP request would
// hold two timers and add a layer to every pending read, while one shared sweep of every
// connection's deadline keeps the channel's timeouts (ConnectionRegistry::check_deadlines).
template <typename Stream>
struct ChannelStream {
  using type = Stream;
};
// Bound to its worker's io_context by type: the socket and every operation pending on it skip
// the type-erased executor, which an idle channel would otherwise carry twice.
template <>
struct ChannelStream<PlainStream> {
  using type = net::basic_stream_socket<net::ip::tcp, net::io_context::executor_type>;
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
  Push push(const Frame& frame, bool write_here) override;
  void write_pushes() override;
  [[nodiscard]] std::size_t worker() const override { return worker_; }
  void close_for_resync() override { stop(); }
  void stop() override;
  void check_deadline(std::chrono::steady_clock::time_point now) override;

 private:
  using Executor = net::io_context::executor_type;
  using Clock = std::chrono::steady_clock;
  static constexpr bool kPlain = std::is_same_v<Stream, PlainStream>;
  struct NoPiece {};
  enum class Queued { pending, start_flush, over_limit };
  // open: frames are queued. closing: the close frame is queued or sent, nothing follows it,
  // and once it is out the channel reads only until the client hangs up. closed: done.
  enum class State { open, closing, closed };

  void on_accept(beast::error_code ec);
  void do_read();
  void on_read(beast::error_code ec, std::size_t bytes);
  // Plain channels: reads what the socket holds into the worker's buffer, then waits for more.
  void read_available();
  void consume(std::span<char> input);
  void on_read_error(beast::error_code ec);
  // Answers one message or control frame from the client.
  void handle(FrameReader::Event event);
  // Call with the lock held: tries to send `bytes` when nothing else is queued or being written;
  // false when the frame must be queued, with `written` of its bytes already sent.
  bool send_now(std::string_view bytes, std::size_t& written);
  // Call with the lock held, holding the flush: sends the queue in one gathered write when the
  // socket takes it all; false leaves the rest to flush().
  bool send_queue_now();
  // Adds a frame under the lock (`written` of its bytes already sent); says what the worker must
  // do next.
  Queued enqueue(Frame frame, std::size_t written = 0);
  // The rest run on the connection's worker.
  void reply(std::string frame);
  // Queues the close frame as the last one; the channel ends once it is sent.
  void close(std::uint16_t code);
  void flush();
  void on_write(beast::error_code ec, std::size_t bytes);
  void finish_batch();
  // The close frame has gone out: no more sending, and the client gets a while to hang up.
  void on_close_sent();
  // Call with the lock held.
  void drop_queued();
  void abort();
  void set_deadline(Clock::duration from_now);
  auto& tcp_socket();

  typename ChannelStream<Stream>::type stream_;
  // The socket's worker as its concrete executor: a push posted to it skips the type-erased one.
  Executor executor_;
  std::size_t worker_;
  // TLS channels read in small pieces of their own: a frame's payload goes from here to the
  // handler in place when it arrives whole, and into the reader's own buffer only when it does not.
  [[no_unique_address]] std::conditional_t<kPlain, NoPiece, std::array<char, 256>> piece_{};
  FrameReader reader_;
  ServerContext& context_;
  ClientHandle client_;
  std::optional<LiveChannel> channel_;
  // Frames wait in `queue_` (filled from any thread) until the worker moves them to its batch
  // and writes them all at once. `flushing_` stays set from the moment a flush is due until
  // the queue is found empty, so a burst of pushes costs one post and few writes. A frame sent
  // in part straight away heads the queue with `head_written_` of its bytes gone.
  std::mutex queue_mutex_;
  std::vector<Frame> queue_;
  std::size_t head_written_ = 0;
  std::size_t queued_bytes_ = 0;
  bool flushing_ = false;
  State state_ = State::open;
  // The close frame is in the queue or in the batch being written.
  bool close_pending_ = false;
  // The batch being written and its buffers, only while there is one.
  struct Writing {
    std::vector<Frame> batch;
    std::vector<net::const_buffer> buffers;
  };
  std::unique_ptr<Writing> writing_;
  // Set once Beast has answered the upgrade: before that no frame may be written.
  bool accepted_ = false;
  // When the channel is cut if nothing changes (steady clock ticks): silence from the client,
  // an upgrade that does not finish, a client that does not hang up after the close.
  std::atomic<Clock::rep> deadline_;
  ConnectionRegistry::Id registration_ = 0;
};

}  // namespace kz::relay
