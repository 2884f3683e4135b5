#include "listener.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "http_session.hpp"
#include "limits.hpp"
#include "log.hpp"

namespace kz::relay {

namespace net = boost::asio;
using net::ip::tcp;

// The acceptor lives on the first worker; each socket is made on the worker it will stay on.
Listener::Listener(const tcp::endpoint& endpoint, ServerContext& context)
    : acceptor_(context.workers.context(0)), retry_timer_(acceptor_.get_executor()), context_(context) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

tcp::endpoint Listener::local_endpoint() const { return acceptor_.local_endpoint(); }

void Listener::run() {
  net::dispatch(acceptor_.get_executor(), boost::beast::bind_front_handler(&Listener::do_accept, shared_from_this()));
}

void Listener::stop() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::beast::error_code ec;
    self->acceptor_.close(ec);
    self->retry_timer_.cancel();
  });
}

void Listener::do_accept() {
  if (!acceptor_.is_open()) return;
  acceptor_.async_accept(context_.workers.next(),
                         boost::beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(boost::beast::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or similar: wait before trying again instead of spinning.
    log_failure(ec, "accept");
    retry_timer_.expires_after(limits::kAcceptRetryDelay);
    retry_timer_.async_wait([self = shared_from_this()](boost::beast::error_code wait_ec) {
      if (!wait_ec) self->do_accept();
    });
    return;
  }
  boost::beast::error_code peer_ec;
  const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
  // Over a cap the socket is closed at once: the cheapest answer to a flood.
  std::optional<ClientHandle> client = !peer_ec && context_.connections.size() < limits::kMaxConnections
                                           ? context_.clients.admit(peer.address())
                                           : std::nullopt;
  if (client) {
    boost::beast::error_code option_ec;
    socket.set_option(tcp::no_delay(true), option_ec);
    // Started on its own worker: from here on only that thread touches the connection.
    const auto start = [](auto session) { net::post(session->executor(), [session] { session->run(); }); };
    if (context_.tls) {
      start(std::make_shared<HttpSession<TlsStream>>(std::move(socket), std::move(*client), context_));
    } else {
      start(std::make_shared<HttpSession<PlainStream>>(std::move(socket), std::move(*client), context_));
    }
  }
  do_accept();
}

}  // namespace kz::relay
