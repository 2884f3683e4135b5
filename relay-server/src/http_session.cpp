/*
 * Drives one connection as a chain of asynchronous steps: header, body, answer, then back to the
 * header while the connection is kept alive. The pending handler holds a shared reference, so the
 * session lives while an operation is outstanding and is destroyed once a step starts nothing
 * further. A refusal leaves the chain early by answering and then closing. An upgrade leaves it by
 * moving the stream and the client handle into a WebSocket session.
 */
#include "http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "limits.hpp"
#include "log.hpp"
#include "route.hpp"
#include "websocket_session.hpp"

namespace kz::relay {
namespace {

// A malformed request, as opposed to a failing connection.
bool is_parse_error(const beast::error_code& ec) {
  // Compares only the category, which also holds end_of_stream, header_limit and body_limit, so
  // callers must test for those first.
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// Smaller answers are not worth the bookkeeping.
constexpr std::uint64_t kLeasedAnswerBytes = 64 * 1024;

template <typename Stream>
Stream make_stream(net::ip::tcp::socket&& socket, ServerContext& context) {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    return TlsStream(std::move(socket), *context.tls);
  } else {
    return PlainStream(std::move(socket));
  }
}

}  // namespace

template <typename Stream>
HttpSession<Stream>::HttpSession(net::ip::tcp::socket&& socket, ClientHandle client, ServerContext& context)
    : stream_(make_stream<Stream>(std::move(socket), context)), context_(context), client_(std::move(client)) {}

template <typename Stream>
HttpSession<Stream>::~HttpSession() {
  release_lease();
  if (registration_ != 0) context_.connections.remove(registration_);
}

template <typename Stream>
void HttpSession<Stream>::run() {
  // Needs the session to be owned by a shared_ptr already, so it cannot move into the constructor.
  // The registry gets a weak reference, which does not keep the session alive.
  registration_ = context_.connections.add(this->weak_from_this());
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    beast::get_lowest_layer(stream_).expires_after(context_.header_timeout);
    stream_.async_handshake(net::ssl::stream_base::server,
                            beast::bind_front_handler(&HttpSession::on_handshake, this->shared_from_this()));
  } else {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, this->shared_from_this()));
  }
}

template <typename Stream>
void HttpSession<Stream>::on_handshake(beast::error_code ec) {
  if (ec) return log_failure(ec, "tls handshake");
  do_read();
}

template <typename Stream>
void HttpSession<Stream>::stop() {
  // Posted so that stopping_ and response_in_flight_ are used on the stream's executor, whichever
  // thread calls stop().
  net::post(stream_.get_executor(), [self = this->shared_from_this()] {
    self->stopping_ = true;
    // A pending read ends now; an answer being written closes the connection when done.
    if (!self->response_in_flight_) beast::get_lowest_layer(self->stream_).cancel();
  });
}

template <typename Stream>
void HttpSession<Stream>::do_read() {
  if (stopping_) return do_close();
  // A parser serves one request only; buffer_ is kept, as it may already hold the start of the
  // next one.
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits::kMaxHeaderBytes));
  // The parser checks a declared length against this already while reading the header; the
  // limit that fits the route is set once the header names it.
  parser_->body_limit(limits::kMaxBlobBytes);
  // Also limits how long a kept-alive connection may sit idle, since the wait for the next request
  // starts here.
  beast::get_lowest_layer(stream_).expires_after(context_.header_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::on_header, this->shared_from_this()));
}

template <typename Stream>
void HttpSession<Stream>::on_header(beast::error_code ec, std::size_t) {
  // The client closed between requests, which is normal. This and the two limits must come before
  // is_parse_error, which would match them too.
  if (ec == http::error::end_of_stream) return do_close();
  if (ec == http::error::header_limit) {
    return refuse(http::status::request_header_fields_too_large, "header too large");
  }
  if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "body too large");
  if (is_parse_error(ec)) return refuse(http::status::bad_request, "bad request");
  if (ec) return log_failure(ec, "read header");

  if (!client_->take_request()) {
    return refuse(http::status::too_many_requests, "too many requests, slow down");
  }
  const auto& header = parser_->get();
  const std::string_view target(header.target().data(), header.target().size());
  if (beast::websocket::is_upgrade(header)) {
    if (!std::holds_alternative<route::LiveChannel>(parse_route(Method::get, target))) {
      return refuse(http::status::not_found, "not found");
    }
    // Without this the header deadline would travel with the moved stream and could cut off the
    // channel.
    beast::get_lowest_layer(stream_).expires_never();
    // This session starts nothing more afterwards. Its destructor leaves the moved-from client_
    // alone, because leased_bytes_ is zero between answers.
    std::make_shared<WebSocketSession<Stream>>(std::move(stream_), std::move(client_), context_)
        ->run(parser_->release());
    return;
  }

  const bool blob = is_blob_upload(method_of(header.method()), target);
  const std::size_t limit = blob ? limits::kMaxBlobBytes : limits::kMaxJsonBodyBytes;
  const boost::optional<std::uint64_t> declared = parser_->content_length();
  // A declared 3 MiB JSON body is refused here, unread; a body without a declared length is caught
  // by the limit while it is read.
  if (declared && *declared > limit) {
    return refuse(http::status::payload_too_large, "body too large");
  }
  parser_->body_limit(limit);
  if (parser_->is_done()) return on_body({}, 0);
  // An undeclared length gets the time of the largest allowed body: for JSON 94 s, which is 30 s
  // plus 2 MiB at 32 KiB per second.
  beast::get_lowest_layer(stream_).expires_after(limits::transfer_timeout(declared.value_or(limit)));
  if (beast::iequals(header[http::field::expect], "100-continue")) {
    // Clients such as curl wait for this before they send a larger body.
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    // The capture keeps interim alive until the write ends; reading the body starts only after
    // that.
    http::async_write(stream_, *interim, [self = this->shared_from_this(), interim](beast::error_code ec, std::size_t) {
      if (ec) return log_failure(ec, "write");
      self->read_body();
    });
    return;
  }
  read_body();
}

template <typename Stream>
void HttpSession<Stream>::read_body() {
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_body, this->shared_from_this()));
}

template <typename Stream>
void HttpSession<Stream>::on_body(beast::error_code ec, std::size_t) {
  if (ec == http::error::body_limit) {
    return refuse(http::status::payload_too_large, "body too large");
  }
  if (is_parse_error(ec)) return refuse(http::status::bad_request, "bad request");
  if (ec) return log_failure(ec, "read body");
  if (!client_->charge_upload(parser_->get().body().size())) {
    return refuse(http::status::too_many_requests, "upload quota spent, try again later");
  }
  Request request = parser_->release();
  respond(context_.handler.handle(request));
}

template <typename Stream>
void HttpSession<Stream>::refuse(http::status status, std::string text) {
  StringResponse response = text_response(status, std::move(text));
  // Readable by a browser on any origin, like every API answer (an upload can be too large).
  response.set(http::field::access_control_allow_origin, "*");
  // Unread parts of the refused request may still follow, so the connection cannot serve another
  // one.
  response.keep_alive(false);
  respond(std::move(response));
}

template <typename Stream>
void HttpSession<Stream>::respond(Response response) {
  std::visit(
      [this](auto& message) {
        using Message = std::decay_t<decltype(message)>;
        auto owned = std::make_shared<Message>(std::move(message));
        // Large answers count against what a client (and all of them) may hold unsent, so that
        // slow readers cannot pin the relay's memory.
        const std::uint64_t size = owned->payload_size().value_or(0);
        if (size >= kLeasedAnswerBytes) {
          if (!client_->lease_answer(size)) {
            // This refusal is far below kLeasedAnswerBytes, so the nested respond asks for no
            // lease and the recursion ends there.
            return refuse(http::status::service_unavailable, "busy, try again shortly");
          }
          leased_bytes_ = size;
        }
        if (stopping_) owned->keep_alive(false);
        const bool close = !owned->keep_alive();
        // Keeps the message alive for async_write and tells stop() that an answer is under way.
        response_in_flight_ = owned;
        beast::get_lowest_layer(stream_).expires_after(limits::transfer_timeout(owned->payload_size().value_or(0)));
        http::async_write(stream_, *owned,
                          beast::bind_front_handler(&HttpSession::on_write, this->shared_from_this(), close));
      },
      response);
}

template <typename Stream>
void HttpSession<Stream>::on_write(bool close, beast::error_code ec, std::size_t) {
  // Done before the error check, so that a failed write gives back the memory and its lease too.
  response_in_flight_.reset();
  release_lease();
  if (ec) return log_failure(ec, "write");
  // stop() leaves a running write alone, so stopping_ is checked again here.
  if (close || stopping_) return do_close();
  do_read();
}

template <typename Stream>
void HttpSession<Stream>::release_lease() {
  if (leased_bytes_ != 0) client_->release_answer(leased_bytes_);
  leased_bytes_ = 0;
}

template <typename Stream>
void HttpSession<Stream>::do_close() {
  beast::error_code ec;
  beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  // Read what the client still sends (a refused upload) until it closes, so that closing with
  // unread data does not reset the connection before the client has read the answer.
  beast::get_lowest_layer(stream_).expires_after(limits::kLingerTimeout);
  // The deadline is set once and not renewed per read, so a client that keeps sending cannot hold
  // the connection longer.
  discard_until_closed();
}

template <typename Stream>
void HttpSession<Stream>::discard_until_closed() {
  // Clearing lets the same memory serve each round. After an error no further read keeps the
  // session alive.
  buffer_.clear();
  beast::get_lowest_layer(stream_).async_read_some(
      buffer_.prepare(64 * 1024), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec) self->discard_until_closed();
      });
}

// The member definitions are visible only in this source, so both stream types are instantiated
// here.
template class HttpSession<PlainStream>;
template class HttpSession<TlsStream>;

}  // namespace kz::relay
