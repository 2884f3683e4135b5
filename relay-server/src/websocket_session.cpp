#include "websocket_session.hpp"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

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

// Every connection's socket is made on a strand of the io_context (see Listener).
template <typename Strand>
Strand strand_of(const net::any_io_executor& executor) {
  const Strand* strand = executor.target<Strand>();
  if (strand == nullptr) throw std::logic_error("connection socket without its strand");
  return *strand;
}

template <typename Stream>
typename ChannelStream<Stream>::type channel_stream(Stream&& stream) {
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    return stream.release_socket();
  } else {
    return std::move(stream);
  }
}

}  // namespace

template <typename Stream>
WebSocketSession<Stream>::WebSocketSession(Stream&& stream, ClientHandle client, ServerContext& context)
    : ws_(channel_stream(std::move(stream))),
      strand_(strand_of<Strand>(ws_.get_executor())),
      context_(context),
      client_(std::move(client)) {}

template <typename Stream>
WebSocketSession<Stream>::~WebSocketSession() {
  if (registration_ != 0) context_.connections.remove(registration_);
}

template <typename Stream>
void WebSocketSession<Stream>::run(Request request) {
  registration_ = context_.connections.add(this->weak_from_this());
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limits::kWebSocketHandshakeTimeout;
  timeout.idle_timeout = context_.idle_timeout;
  // Only the client's own traffic (its pings every 25 s) keeps a channel open.
  timeout.keep_alive_pings = false;
  ws_.set_option(timeout);
  ws_.read_message_max(limits::kMaxFrameBytes);
  // Beast answers a ping or a close from the client itself, straight onto the socket; with a
  // write of ours still outstanding the two could interleave, so such a client is cut off.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong && writing_) abort();
  });
  ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::on_accept, this->shared_from_this()));
}

template <typename Stream>
void WebSocketSession<Stream>::on_accept(beast::error_code ec) {
  if (ec) return log_failure(ec, "websocket accept");
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    // Writes are tried at once and only wait for the socket when it is full.
    tcp_socket().non_blocking(true, ec);
    if (ec) return log_failure(ec, "websocket accept");
  }
  channel_.emplace(context_.store, context_.hub, this->weak_from_this());
  do_read();
}

template <typename Stream>
void WebSocketSession<Stream>::do_read() {
  ws_.async_read_some(net::buffer(piece_),
                      beast::bind_front_handler(&WebSocketSession::on_read, this->shared_from_this()));
}

template <typename Stream>
void WebSocketSession<Stream>::on_read(beast::error_code ec, std::size_t bytes) {
  if (ec) {
    {
      std::lock_guard lock(queue_mutex_);
      closing_ = true;
    }
    if (ec == websocket::error::message_too_big) return abort();
    return log_failure(ec, "websocket read");
  }
  if (is_closing()) return;
  const std::string_view piece(piece_.data(), bytes);
  // Only text is kept: a binary message is answered with an error once it is complete.
  if (!ws_.is_message_done()) {
    if (ws_.got_text()) message_.append(piece);
    return do_read();
  }
  // A client that floods the channel is cut off; its subscriptions end with the connection.
  if (!client_->take_frame()) return abort();
  if (!ws_.got_text()) {
    reply(R"({"type":"error","error":"text frames only"})");
  } else if (message_.empty()) {
    reply(channel_->handle(piece));
  } else {
    message_.append(piece);
    reply(channel_->handle(message_));
    // Most channels sit idle between pings: hold no message buffer meanwhile.
    std::string().swap(message_);
  }
  do_read();
}

template <typename Stream>
typename WebSocketSession<Stream>::Queued WebSocketSession<Stream>::enqueue(Frame frame) {
  std::lock_guard lock(queue_mutex_);
  if (closing_) return Queued::pending;
  if (queue_.size() >= limits::kMaxQueuedFrames || frame->size() > limits::kMaxQueuedBytes - queued_bytes_) {
    return Queued::over_limit;
  }
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  return std::exchange(flushing_, true) ? Queued::pending : Queued::start_flush;
}

template <typename Stream>
void WebSocketSession<Stream>::deliver(Frame frame) {
  const Queued next = enqueue(std::move(frame));
  if (next == Queued::pending) return;
  net::post(strand_, [self = this->shared_from_this(), next] {
    if (next == Queued::start_flush) return self->flush();
    self->abort();
  });
}

template <typename Stream>
void WebSocketSession<Stream>::reply(std::string_view text) {
  switch (enqueue(std::make_shared<const std::string>(encode_text_frame(text)))) {
    case Queued::pending: return;
    case Queued::start_flush: return flush();
    case Queued::over_limit: return abort();
  }
}

template <typename Stream>
void WebSocketSession<Stream>::flush() {
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      if (closing_ || queue_.empty()) {
        flushing_ = false;
        return;
      }
      batch_.swap(queue_);
    }
    buffers_.clear();
    for (const Frame& frame : batch_) buffers_.emplace_back(frame->data(), frame->size());
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      // Usually the socket takes the whole batch now, with no asynchronous write at all.
      beast::error_code ec;
      auto& socket = tcp_socket();
      const std::size_t written = socket.write_some(buffers_, ec);
      if (ec && ec != net::error::would_block) return on_write(ec, written);
      if (!ec && written == net::buffer_size(buffers_)) {
        finish_batch();
        continue;
      }
      if (!ec) drop_front(buffers_, written);
      writing_ = true;
      return net::async_write(socket, buffers_,
                              beast::bind_front_handler(&WebSocketSession::on_write, this->shared_from_this()));
    } else {
      writing_ = true;
      return net::async_write(ws_.next_layer(), buffers_,
                              beast::bind_front_handler(&WebSocketSession::on_write, this->shared_from_this()));
    }
  }
}

template <typename Stream>
void WebSocketSession<Stream>::on_write(beast::error_code ec, std::size_t) {
  writing_ = false;
  finish_batch();
  if (ec) {
    {
      std::lock_guard lock(queue_mutex_);
      closing_ = true;
      flushing_ = false;
    }
    return log_failure(ec, "websocket write");
  }
  if (is_closing()) return do_close();
  flush();
}

template <typename Stream>
void WebSocketSession<Stream>::finish_batch() {
  std::lock_guard lock(queue_mutex_);
  for (const Frame& frame : batch_) queued_bytes_ -= frame->size();
  batch_.clear();
}

template <typename Stream>
bool WebSocketSession<Stream>::is_closing() {
  std::lock_guard lock(queue_mutex_);
  return closing_;
}

template <typename Stream>
void WebSocketSession<Stream>::stop() {
  net::post(strand_, [self = this->shared_from_this()] {
    {
      std::lock_guard lock(self->queue_mutex_);
      if (self->closing_) return;
      self->closing_ = true;
      self->drop_queued();
    }
    if (!self->writing_) self->do_close();
  });
}

template <typename Stream>
void WebSocketSession<Stream>::do_close() {
  if (!ws_.is_open()) return;
  ws_.async_close(websocket::close_code::going_away, [self = this->shared_from_this()](beast::error_code ec) {
    if (ec) self->abort();
  });
}

template <typename Stream>
void WebSocketSession<Stream>::drop_queued() {
  // The batch being written stays until its write completes.
  for (const Frame& frame : queue_) queued_bytes_ -= frame->size();
  queue_.clear();
}

template <typename Stream>
void WebSocketSession<Stream>::abort() {
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
    drop_queued();
  }
  beast::error_code ec;
  tcp_socket().close(ec);
}

template <typename Stream>
net::ip::tcp::socket& WebSocketSession<Stream>::tcp_socket() {
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    return ws_.next_layer();
  } else {
    return beast::get_lowest_layer(ws_).socket();
  }
}

template class WebSocketSession<PlainStream>;
template class WebSocketSession<TlsStream>;

}  // namespace kz::relay
