#include "server.hpp"

#include <algorithm>
#include <csignal>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "api.hpp"
#include "hub.hpp"
#include "limits.hpp"
#include "listener.hpp"
#include "log.hpp"
#include "memory_store.hpp"
#include "request_handler.hpp"
#include "static_site.hpp"

namespace kz::relay {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// Drops expired items at a pace that suits the TTL.
class Sweeper {
 public:
  Sweeper(net::io_context& ioc, Store& store, std::chrono::milliseconds ttl)
      : timer_(ioc), store_(store),
        interval_(std::clamp<std::chrono::milliseconds>(ttl / 4, std::chrono::milliseconds(100),
                                                        limits::kMaxSweepInterval)) {}

  void start() {
    timer_.expires_after(interval_);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      store_.sweep();
      start();
    });
  }
  void stop() { timer_.cancel(); }

 private:
  net::steady_timer timer_;
  Store& store_;
  std::chrono::milliseconds interval_;
};

// Second phase of a shutdown: waits for the connections to end, cuts them at the deadline.
void drain(net::steady_timer& timer, net::io_context& ioc, ConnectionRegistry& connections,
           Clock::time_point deadline) {
  if (connections.size() == 0) return;
  if (Clock::now() >= deadline) return ioc.stop();
  timer.expires_after(std::chrono::milliseconds(20));
  timer.async_wait([&timer, &ioc, &connections, deadline](boost::system::error_code ec) {
    if (!ec) drain(timer, ioc, connections, deadline);
  });
}

std::string listening_line(const net::ip::tcp::endpoint& endpoint, const ServerConfig& config,
                           std::string_view storage) {
  std::ostringstream line;
  const auto address = endpoint.address();
  line << "kelvrane-relay listening on http://";
  if (address.is_v6()) {
    line << '[' << address.to_string() << ']';
  } else {
    line << address.to_string();
  }
  line << ':' << endpoint.port() << " (" << storage << ", TTL "
       << std::chrono::duration<double, std::ratio<3600>>(config.ttl).count() << " h"
       << (config.web_root ? ", serving " + config.web_root->string() : std::string()) << ')';
  return line.str();
}

}  // namespace

int run_server(const ServerConfig& config) {
  const unsigned threads = config.threads != 0 ? config.threads
                                               : std::max(1U, std::thread::hardware_concurrency());
  // These outlive the I/O context: connections it still holds refer to them when it is destroyed.
  Hub hub;
  MemoryStore store(config.ttl, config.store_budget_bytes, hub);
  const RequestHandler handler(Api(store, config.rtc_config), StaticSite(config.web_root));
  ConnectionRegistry connections;
  ServerContext context{store, hub, handler, connections, config.idle_timeout};

  net::io_context ioc(static_cast<int>(threads));
  std::shared_ptr<Listener> listener;
  try {
    const net::ip::tcp::endpoint endpoint(net::ip::make_address(config.host), config.port);
    listener = std::make_shared<Listener>(ioc, endpoint, context);
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "kelvrane-relay: cannot listen on %s:%u: %s\n", config.host.c_str(),
                 config.port, error.code().message().c_str());
    return 1;
  }
  listener->run();

  Sweeper sweeper(ioc, store, config.ttl);
  sweeper.start();

  net::steady_timer drain_timer(ioc);
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code ec, int) {
    if (ec) return;
    listener->stop();
    sweeper.stop();
    connections.stop_all();
    drain(drain_timer, ioc, connections, Clock::now() + limits::kShutdownGrace);
  });

  log_info(listening_line(listener->local_endpoint(), config, store.label()));

  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (std::thread& worker : workers) worker.join();
  return 0;
}

}  // namespace kz::relay
