#include "websocket_session.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "limits.hpp"
#include "live_frames.hpp"
#include "log.hpp"

namespace kz::relay {

namespace websocket = beast::websocket;

namespace {

// Drops the first `written` bytes of `buffers`, which hold more than that.
void drop_front(std::vector<net::const_buffer>& buffers, std::size_t written) {
  auto it = buffers.begin();
  for (; written >= it->size(); ++it) written -= it->size();
  buffers.erase(buffers.begin(), it);
  buffers.front() += written;
}

// Every connection's socket is made on its worker's io_context (see Listener).
net::io_context::executor_type executor_of(const net::any_io_executor& executor) {
  const auto* worker = executor.target<net::io_context::executor_type>();
  if (worker == nullptr) throw std::logic_error("connection socket without its worker");
  return *worker;
}

// What every plain channel of one worker reads into: a frame that arrives whole is handled in
// place before the next read, and only a partial one is kept, by the channel's frame reader.
std::span<char> read_buffer() {
  thread_local std::array<char, 16 * 1024> buffer;
  return buffer;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

template <typename Stream>
typename ChannelStream<Stream>::type channel_stream(Stream&& stream) {
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    net::ip::tcp::socket socket = stream.release_socket();
    const auto protocol = socket.local_endpoint().protocol();
    const auto executor = executor_of(socket.get_executor());
    return typename ChannelStream<Stream>::type(executor, protocol, socket.release());
  } else {
    return std::move(stream);
  }
}

}  // namespace

template <typename Stream>
WebSocketSession<Stream>::WebSocketSession(Stream&& stream, ClientHandle client, ServerContext& context)
    : stream_(channel_stream(std::move(stream))),
      executor_(executor_of(stream_.get_executor())),
      worker_(context.workers.index_of(executor_)),
      reader_(limits::kMaxFrameBytes),
      context_(context),
      client_(std::move(client)) {}

template <typename Stream>
WebSocketSession<Stream>::~WebSocketSession() {
  if (registration_ != 0) context_.connections.remove(registration_);
}

template <typename Stream>
void WebSocketSession<Stream>::run(Request request) {
  registration_ = context_.connections.add(this->weak_from_this());
  set_deadline(limits::kWebSocketHandshakeTimeout);
  // Beast writes the answer to the upgrade through a reference to our stream and is gone
  // once it is done.
  using Channel = typename ChannelStream<Stream>::type;
  auto handshake = std::make_shared<websocket::stream<Channel&>>(stream_);
  handshake->async_accept(request,
                          [self = this->shared_from_this(), handshake](beast::error_code ec) { self->on_accept(ec); });
}

template <typename Stream>
void WebSocketSession<Stream>::on_accept(beast::error_code ec) {
  if (ec) return log_failure(ec, "websocket accept");
  // Stopped while the upgrade was answered.
  if (state_ != State::open) return;
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    // Writes are tried at once and only wait for the socket when it is full.
    tcp_socket().non_blocking(true, ec);
    if (ec) return log_failure(ec, "websocket accept");
  }
  accepted_ = true;
  channel_.emplace(context_.store, context_.hub, this->weak_from_this());
  set_deadline(context_.idle_timeout);
  do_read();
}

template <typename Stream>
void WebSocketSession<Stream>::do_read() {
  if constexpr (kPlain) {
    // Whatever came with or right after the upgrade is read now: readiness is only reported
    // for bytes that arrive while the wait is pending.
    read_available();
  } else {
    stream_.async_read_some(net::buffer(piece_),
                            beast::bind_front_handler(&WebSocketSession::on_read, this->shared_from_this()));
  }
}

template <typename Stream>
void WebSocketSession<Stream>::read_available() {
  const std::span<char> buffer = read_buffer();
  for (;;) {
    const ssize_t got = ::recv(tcp_socket().native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      consume(buffer.first(static_cast<std::size_t>(got)));
      if (state_ == State::closed) return;
      // A short read has emptied the socket; what arrives later is reported to the wait.
      if (static_cast<std::size_t>(got) < buffer.size()) break;
      continue;
    }
    if (got == 0) return on_read_error(net::error::eof);
    if (errno == EINTR) continue;
    if (would_block(errno)) break;
    return on_read_error(beast::error_code(errno, boost::system::system_category()));
  }
  // One thread runs this worker, so nothing arriving between the read and the wait is missed.
  tcp_socket().async_wait(net::socket_base::wait_read, [self = this->shared_from_this()](beast::error_code ec) {
    if (ec) return self->on_read_error(ec);
    if (self->state_ != State::closed) self->read_available();
  });
}

// `state_` changes only on the worker (under the lock, for the threads that queue pushes), so
// the worker reads it without the lock.
template <typename Stream>
void WebSocketSession<Stream>::on_read(beast::error_code ec, std::size_t bytes) {
  if constexpr (!kPlain) {
    if (ec) return on_read_error(ec);
    consume(std::span<char>(piece_.data(), bytes));
    if (state_ != State::closed) do_read();
  }
}

template <typename Stream>
void WebSocketSession<Stream>::on_read_error(beast::error_code ec) {
  if (state_ == State::closed) return;
  const bool hung_up_after_close = state_ == State::closing;
  {
    std::lock_guard lock(queue_mutex_);
    state_ = State::closed;
    drop_queued();
  }
  if (!hung_up_after_close) log_failure(ec, "websocket read");
}

template <typename Stream>
void WebSocketSession<Stream>::consume(std::span<char> input) {
  // After the close frame, whatever still comes is read only to see the client hang up.
  if (state_ != State::open) return;
  // Only the client's own traffic (its pings every 25 s) keeps a channel open.
  set_deadline(context_.idle_timeout);
  while (state_ == State::open) {
    const FrameReader::Event event = reader_.next(input);
    if (event.kind == FrameReader::Kind::need_more) break;
    handle(event);
  }
}

template <typename Stream>
void WebSocketSession<Stream>::handle(FrameReader::Event event) {
  using Kind = FrameReader::Kind;
  switch (event.kind) {
    case Kind::text:
    case Kind::binary:
      // A client that floods the channel is cut off; its subscriptions end with the connection.
      if (!client_->take_frame()) return abort();
      return reply(encode_text_frame(event.kind == Kind::text ? channel_->handle(event.payload)
                                                              : R"({"type":"error","error":"text frames only"})"));
    case Kind::ping: return reply(encode_pong_frame(event.payload));
    // The client's status is echoed; a broken stream is answered with the reader's verdict.
    case Kind::close:
    case Kind::failure: return close(event.code);
    case Kind::need_more: return;
  }
}

template <typename Stream>
bool WebSocketSession<Stream>::send_now(std::string_view bytes, std::size_t& written) {
  written = 0;
  if constexpr (!kPlain) {
    return false;
  } else {
    if (flushing_ || !queue_.empty()) return false;
    // The socket is closed only on the worker and only once `state_` says so under this lock,
    // so the descriptor is this connection's for the length of the call.
    const ssize_t sent =
        ::send(tcp_socket().native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(bytes.size())) return true;
    if (sent > 0) written = static_cast<std::size_t>(sent);
    // A broken socket is left to the read, which sees the same error.
    return sent < 0 && !would_block(errno);
  }
}

template <typename Stream>
bool WebSocketSession<Stream>::send_queue_now() {
  if constexpr (!kPlain) {
    return false;
  } else {
    constexpr std::size_t kMostBuffers = 64;
    if (state_ != State::open || writing_ || queue_.empty() || queue_.size() > kMostBuffers) return false;
    std::array<iovec, kMostBuffers> parts{};
    std::size_t total = 0;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      const std::size_t skip = i == 0 ? head_written_ : 0;
      parts[i] = {const_cast<char*>(queue_[i]->data() + skip), queue_[i]->size() - skip};
      total += parts[i].iov_len;
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = queue_.size();
    const ssize_t sent = ::sendmsg(tcp_socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(total)) {
      // What went out is dropped from the front; flush() writes the rest when the socket drains.
      std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
      while (!queue_.empty() && done >= queue_.front()->size() - head_written_) {
        done -= queue_.front()->size() - head_written_;
        queued_bytes_ -= queue_.front()->size();
        queue_.erase(queue_.begin());
        head_written_ = 0;
      }
      head_written_ += done;
      return false;
    }
    for (const Frame& frame : queue_) queued_bytes_ -= frame->size();
    queue_.clear();
    head_written_ = 0;
    flushing_ = false;
    return true;
  }
}

template <typename Stream>
void WebSocketSession<Stream>::write_pushes() {
  {
    std::lock_guard lock(queue_mutex_);
    if (send_queue_now()) return;
  }
  flush();
}

template <typename Stream>
typename WebSocketSession<Stream>::Queued WebSocketSession<Stream>::enqueue(Frame frame, std::size_t written) {
  if (state_ != State::open) return Queued::pending;
  if (queue_.size() >= limits::kMaxQueuedFrames || frame->size() > limits::kMaxQueuedBytes - queued_bytes_) {
    return Queued::over_limit;
  }
  if (queue_.empty()) head_written_ = written;
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  return std::exchange(flushing_, true) ? Queued::pending : Queued::start_flush;
}

template <typename Stream>
Subscriber::Push WebSocketSession<Stream>::push(const Frame& frame, bool write_here) {
  Queued next = Queued::pending;
  {
    std::lock_guard lock(queue_mutex_);
    if (state_ != State::open) return Push::done;
    std::size_t written = 0;
    if (write_here && send_now(*frame, written)) return Push::done;
    next = enqueue(frame, written);
  }
  switch (next) {
    case Queued::pending: return Push::done;
    // What could not go out now (all or the rest of it) is written on the worker.
    case Queued::start_flush: return Push::hand_over;
    case Queued::over_limit: net::post(executor_, [self = this->shared_from_this()] { self->abort(); });
  }
  return Push::done;
}

template <typename Stream>
void WebSocketSession<Stream>::reply(std::string frame) {
  Queued next = Queued::pending;
  {
    std::lock_guard lock(queue_mutex_);
    if (state_ != State::open) return;
    std::size_t written = 0;
    if (send_now(frame, written)) return;
    next = enqueue(std::make_shared<const std::string>(std::move(frame)), written);
  }
  switch (next) {
    case Queued::pending: return;
    case Queued::start_flush: return flush();
    case Queued::over_limit: return abort();
  }
}

template <typename Stream>
void WebSocketSession<Stream>::close(std::uint16_t code) {
  bool start_flush = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (state_ != State::open) return;
    state_ = State::closing;
    close_pending_ = true;
    auto frame = std::make_shared<const std::string>(encode_close_frame(code));
    if (queue_.empty()) head_written_ = 0;
    queued_bytes_ += frame->size();
    queue_.push_back(std::move(frame));
    start_flush = !std::exchange(flushing_, true);
  }
  set_deadline(limits::kLingerTimeout);
  if (start_flush) flush();
}

template <typename Stream>
void WebSocketSession<Stream>::flush() {
  for (;;) {
    bool close_sent = false;
    std::size_t head_written = 0;
    {
      std::lock_guard lock(queue_mutex_);
      if (state_ == State::closed || queue_.empty()) {
        flushing_ = false;
        close_sent = state_ == State::closing && std::exchange(close_pending_, false);
      } else {
        if (!writing_) writing_ = std::make_unique<Writing>();
        writing_->batch.swap(queue_);
        head_written = std::exchange(head_written_, 0);
      }
    }
    if (!writing_ || writing_->batch.empty()) {
      // Most frames are sent straight away: an idle channel keeps no write storage.
      writing_.reset();
      if (close_sent) on_close_sent();
      return;
    }
    auto& buffers = writing_->buffers;
    buffers.clear();
    for (const Frame& frame : writing_->batch) buffers.emplace_back(frame->data(), frame->size());
    buffers.front() += head_written;
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      // Usually the socket takes the whole batch now, with no asynchronous write at all.
      beast::error_code ec;
      auto& socket = tcp_socket();
      const std::size_t written = socket.write_some(buffers, ec);
      if (ec && ec != net::error::would_block) return on_write(ec, written);
      if (!ec && written == net::buffer_size(buffers)) {
        finish_batch();
        continue;
      }
      if (!ec) drop_front(buffers, written);
    }
    return net::async_write(stream_, buffers,
                            beast::bind_front_handler(&WebSocketSession::on_write, this->shared_from_this()));
  }
}

template <typename Stream>
void WebSocketSession<Stream>::on_write(beast::error_code ec, std::size_t) {
  finish_batch();
  if (ec) {
    {
      std::lock_guard lock(queue_mutex_);
      state_ = State::closed;
      flushing_ = false;
      drop_queued();
    }
    return log_failure(ec, "websocket write");
  }
  flush();
}

template <typename Stream>
void WebSocketSession<Stream>::finish_batch() {
  std::lock_guard lock(queue_mutex_);
  if (!writing_) return;
  for (const Frame& frame : writing_->batch) queued_bytes_ -= frame->size();
  writing_->batch.clear();
}

template <typename Stream>
void WebSocketSession<Stream>::on_close_sent() {
  // The client answers with its own close and hangs up; the read that sees it ends the channel.
  beast::error_code ec;
  tcp_socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
}

template <typename Stream>
void WebSocketSession<Stream>::stop() {
  net::post(executor_, [self = this->shared_from_this()] {
    // Until the upgrade is answered, no frame may go out.
    if (!self->accepted_) return self->abort();
    {
      std::lock_guard lock(self->queue_mutex_);
      if (self->state_ != State::open) return;
      self->drop_queued();
    }
    self->close(close_code::kGoingAway);
  });
}

template <typename Stream>
void WebSocketSession<Stream>::check_deadline(Clock::time_point now) {
  if (now.time_since_epoch().count() < deadline_.load(std::memory_order_relaxed)) return;
  net::post(executor_, [self = this->shared_from_this()] { self->abort(); });
}

template <typename Stream>
void WebSocketSession<Stream>::set_deadline(Clock::duration from_now) {
  deadline_.store((Clock::now() + from_now).time_since_epoch().count(), std::memory_order_relaxed);
}

template <typename Stream>
void WebSocketSession<Stream>::drop_queued() {
  // The batch being written stays until its write completes, and so does a frame sent in part.
  const auto keep = queue_.begin() + (head_written_ != 0 && !queue_.empty() ? 1 : 0);
  for (auto it = keep; it != queue_.end(); ++it) queued_bytes_ -= (*it)->size();
  queue_.erase(keep, queue_.end());
}

template <typename Stream>
void WebSocketSession<Stream>::abort() {
  {
    std::lock_guard lock(queue_mutex_);
    state_ = State::closed;
    drop_queued();
  }
  beast::error_code ec;
  tcp_socket().close(ec);
}

template <typename Stream>
auto& WebSocketSession<Stream>::tcp_socket() {
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    return stream_;
  } else {
    return beast::get_lowest_layer(stream_).socket();
  }
}

template class WebSocketSession<PlainStream>;
template class WebSocketSession<TlsStream>;

}  // namespace kz::relay
