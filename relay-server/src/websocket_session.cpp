#include "websocket_session.hpp"

#include <boost/asio/post.hpp>

#include "limits.hpp"
#include "log.hpp"

namespace kz::relay {

namespace websocket = beast::websocket;

template <typename Stream>
WebSocketSession<Stream>::WebSocketSession(Stream&& stream, ClientHandle client,
                                           ServerContext& context)
    : ws_(std::move(stream)), context_(context), client_(std::move(client)) {}

template <typename Stream>
WebSocketSession<Stream>::~WebSocketSession() {
  if (registration_ != 0) context_.connections.remove(registration_);
}

template <typename Stream>
void WebSocketSession<Stream>::run(Request request) {
  registration_ = context_.connections.add(this->weak_from_this());
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limits::kWebSocketHandshakeTimeout;
  timeout.idle_timeout = context_.idle_timeout;
  // Only the client's own traffic (its pings every 25 s) keeps a channel open.
  timeout.keep_alive_pings = false;
  ws_.set_option(timeout);
  ws_.read_message_max(limits::kMaxFrameBytes);
  ws_.auto_fragment(false);
  ws_.text(true);  // every frame this side sends is JSON text
  ws_.async_accept(request,
                   beast::bind_front_handler(&WebSocketSession::on_accept, this->shared_from_this()));
}

template <typename Stream>
void WebSocketSession<Stream>::on_accept(beast::error_code ec) {
  if (ec) return log_failure(ec, "websocket accept");
  channel_.emplace(context_.store, context_.hub, this->weak_from_this());
  do_read();
}

template <typename Stream>
void WebSocketSession<Stream>::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::on_read, this->shared_from_this()));
}

template <typename Stream>
void WebSocketSession<Stream>::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    closing_ = true;
    if (ec == websocket::error::message_too_big) return abort();
    return log_failure(ec, "websocket read");
  }
  if (closing_) return;
  // A client that floods the channel is cut off; its subscriptions end with the connection.
  if (!client_->take_frame()) return abort();
  std::string reply;
  if (ws_.got_text()) {
    // The flat buffer holds the frame in one piece; the view is used before the buffer is consumed.
    reply = channel_->handle(
        std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.data().size()));
  } else {
    reply = R"({"type":"error","error":"text frames only"})";
  }
  buffer_.consume(buffer_.size());
  // Most channels sit idle between pings: hold no read buffer meanwhile.
  buffer_.shrink_to_fit();
  enqueue(std::make_shared<const std::string>(std::move(reply)));
  do_read();
}

template <typename Stream>
void WebSocketSession<Stream>::deliver(std::shared_ptr<const std::string> frame) {
  net::post(ws_.get_executor(), [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
    self->enqueue(std::move(frame));
  });
}

template <typename Stream>
void WebSocketSession<Stream>::enqueue(std::shared_ptr<const std::string> frame) {
  if (closing_) return;
  if (queue_.size() >= limits::kMaxQueuedFrames ||
      frame->size() > limits::kMaxQueuedBytes - queued_bytes_) {
    return abort();
  }
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  if (!writing_) do_write();
}

template <typename Stream>
void WebSocketSession<Stream>::do_write() {
  writing_ = true;
  ws_.async_write(net::buffer(*queue_.front()),
                  beast::bind_front_handler(&WebSocketSession::on_write, this->shared_from_this()));
}

template <typename Stream>
void WebSocketSession<Stream>::on_write(beast::error_code ec, std::size_t) {
  writing_ = false;
  if (ec) {
    closing_ = true;
    return log_failure(ec, "websocket write");
  }
  queued_bytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (closing_) return do_close();
  if (!queue_.empty()) do_write();
}

template <typename Stream>
void WebSocketSession<Stream>::stop() {
  net::post(ws_.get_executor(), [self = this->shared_from_this()] {
    if (self->closing_) return;
    self->closing_ = true;
    self->drop_queued();
    if (!self->writing_) self->do_close();
  });
}

template <typename Stream>
void WebSocketSession<Stream>::do_close() {
  if (!ws_.is_open()) return;
  ws_.async_close(websocket::close_code::going_away,
                  [self = this->shared_from_this()](beast::error_code ec) {
                    if (ec) self->abort();
                  });
}

template <typename Stream>
void WebSocketSession<Stream>::drop_queued() {
  // The frame being written stays until its write completes.
  const std::size_t keep = writing_ ? 1 : 0;
  while (queue_.size() > keep) {
    queued_bytes_ -= queue_.back()->size();
    queue_.pop_back();
  }
}

template <typename Stream>
void WebSocketSession<Stream>::abort() {
  closing_ = true;
  drop_queued();
  beast::get_lowest_layer(ws_).close();
}

template class WebSocketSession<PlainStream>;
template class WebSocketSession<TlsStream>;

}  // namespace kz::relay
