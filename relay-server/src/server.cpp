/*
 * Assembles the relay and runs it until a signal ends it. run_server() builds the workers, hub,
 * store, TLS context and request handler in turn, ties them into one ServerContext, and only then
 * opens the listener. The periodic timers, the signal wait and the drain polling run on the first
 * worker's io_context. Locals are destroyed in reverse, so their order of declaration in
 * run_server() matters.
 */
#include "server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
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
#include "redis_store.hpp"
#include "request_handler.hpp"
#include "static_site.hpp"
#include "workers.hpp"

namespace kz::relay {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// Runs `work` every `interval` (a quarter of `period`, within bounds) until stopped.
class Repeating {
 public:
  // A period of 60 s gives an interval of 15 s, unless `longest` is shorter; periods under 400 ms
  // are held at 100 ms. `longest` must not be below 100 ms, as std::clamp needs ordered bounds.
  Repeating(net::io_context& ioc, std::chrono::milliseconds period, std::chrono::milliseconds longest,
            std::function<void()> work)
      : timer_(ioc),
        interval_(std::clamp<std::chrono::milliseconds>(period / 4, std::chrono::milliseconds(100), longest)),
        work_(std::move(work)) {}

  void start() {
    timer_.expires_after(interval_);
    // The next wait is set only after work_() returns, so runs never overlap. A cancelled wait
    // arrives with an error and ends the chain. The handler holds a bare `this`, so the object
    // must not move or die while waits are pending.
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      work_();
      start();
    });
  }
  void stop() { timer_.cancel(); }

 private:
  net::steady_timer timer_;
  std::chrono::milliseconds interval_;
  std::function<void()> work_;
};

// Second phase of a shutdown: waits for the connections to end, cuts them at the deadline.
void drain(net::steady_timer& timer, Workers& workers, ConnectionRegistry& connections, Clock::time_point deadline) {
  // Emptiness is tested before the deadline, so a registry that has just emptied still ends
  // through release() instead of the hard stop(). The references live on across the 20 ms waits,
  // so all three objects must outlast the polling.
  if (connections.size() == 0) return workers.release();
  if (Clock::now() >= deadline) return workers.stop();
  timer.expires_after(std::chrono::milliseconds(20));
  timer.async_wait([&timer, &workers, &connections, deadline](boost::system::error_code ec) {
    if (!ec) drain(timer, workers, connections, deadline);
  });
}

std::string listening_line(const net::ip::tcp::endpoint& endpoint, const ServerConfig& config,
                           std::string_view storage) {
  std::ostringstream line;
  const auto address = endpoint.address();
  line << "kelvrane-relay listening on " << (config.tls_cert ? "https://" : "http://");
  // Brackets keep the colons of an IPv6 address apart from the port's, as in [::1]:8080.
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

// Modern TLS only: browsers and the desktop window all speak 1.2 or 1.3.
std::unique_ptr<net::ssl::context> make_tls(const ServerConfig& config) {
  if (!config.tls_cert) return nullptr;
  auto tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
  tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 | net::ssl::context::no_sslv3 |
                   net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
  // Both loads throw boost::system::system_error on a bad file, which run_server() turns into exit
  // code 1. The key path is dereferenced unchecked, so a config with a certificate must name a key
  // too.
  tls->use_certificate_chain_file(config.tls_cert->string());
  tls->use_private_key_file(config.tls_key->string(), net::ssl::context::pem);
  return tls;
}

std::unique_ptr<Store> make_store(const ServerConfig& config, StoreListener& listener) {
  if (config.redis) {
    return std::make_unique<RedisStore>(*config.redis, config.ttl, config.store_budget_bytes, listener);
  }
  return std::make_unique<MemoryStore>(config.ttl, config.store_budget_bytes, listener);
}

// Every connection is a descriptor: take all that the system allows this process.
void raise_open_file_limit() {
  rlimit limit{};
  // Only the soft limit moves, up to the hard one, which needs no privilege. If that fails, the
  // process goes on with the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) log_info("kelvrane-relay: could not raise the open-file limit");
}

}  // namespace

int run_server(const ServerConfig& config) {
  raise_open_file_limit();
  const unsigned threads = config.threads != 0 ? config.threads : Workers::usable_cores();
  Workers workers(threads);
  Hub hub(&workers);
  std::unique_ptr<Store> owned_store;
  try {
    // The hub exists before the store because either kind of store takes it as its listener.
    owned_store = make_store(config, hub);
  } catch (const RedisUnavailable& error) {
    std::fprintf(stderr, "kelvrane-relay: cannot use the store: %s\n", error.what());
    return 1;
  }
  Store& store = *owned_store;
  std::unique_ptr<net::ssl::context> tls;
  try {
    tls = make_tls(config);
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "kelvrane-relay: cannot load the TLS certificate or key: %s\n",
                 error.code().message().c_str());
    return 1;
  }
  const RequestHandler handler(Api(store, config.rtc_config, config.require_proof), StaticSite(config.web_root));
  ConnectionRegistry connections;
  ClientLimits clients(config.client_limits);
  ServerContext context{workers,     store,   hub, handler, connections, clients, config.header_timeout, config.idle_timeout,
                        tls.get()};
  // The connections that the workers still hold when they end refer to everything above: they
  // go first, and everything below (timers, the listener) before them.
  const struct WorkersGone {
    // As a destructor, this also covers the early return when listening fails.
    Workers& workers;
    ~WorkersGone() { workers.shutdown(); }
  } workers_gone{workers};

  // The housekeeping shares the first worker with the acceptor.
  net::io_context& ioc = workers.context(0);
  std::shared_ptr<Listener> listener;
  try {
    // make_address() parses numeric addresses only and looks up no names, so a host name throws
    // and ends in the same catch as a port in use.
    const net::ip::tcp::endpoint endpoint(net::ip::make_address(config.host), config.port);
    listener = std::make_shared<Listener>(endpoint, context);
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "kelvrane-relay: cannot listen on %s:%u: %s\n", config.host.c_str(), config.port,
                 error.code().message().c_str());
    return 1;
  }
  listener->run();

  // Drops expired items at a pace that suits the TTL.
  Repeating sweeper(ioc, config.ttl, limits::kMaxSweepInterval, [&store] { store.sweep(); });
  sweeper.start();
  // Ends the connections past their deadline, all in one pass, instead of a timer per connection.
  Repeating deadlines(ioc, config.idle_timeout, limits::kMaxDeadlineSweepInterval,
                      [&connections] { connections.check_deadlines(Clock::now()); });
  deadlines.start();

  net::steady_timer drain_timer(ioc);
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  // Waits once. The set stays registered, so a further SIGINT during the drain is absorbed instead
  // of killing the process. Capturing locals by reference works because run_server() is still
  // inside workers.run().
  signals.async_wait([&](boost::system::error_code ec, int) {
    if (ec) return;
    // Intake stops before stop_all(), since a connection accepted after that call would not be
    // told to close.
    listener->stop();
    sweeper.stop();
    deadlines.stop();
    connections.stop_all();
    drain(drain_timer, workers, connections, Clock::now() + limits::kShutdownGrace);
  });

  log_info(listening_line(listener->local_endpoint(), config, store.label()));

  workers.run();
  return 0;
}

}  // namespace kz::relay
