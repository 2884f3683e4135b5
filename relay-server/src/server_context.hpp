#pragma once

#include <chrono>

#include <boost/asio/ssl/context.hpp>

#include "client_limits.hpp"
#include "connections.hpp"
#include "hub.hpp"
#include "request_handler.hpp"
#include "store.hpp"
#include "workers.hpp"

namespace kz::relay {

// What every connection of one server shares; it outlives them all.
struct ServerContext {
  Workers& workers;
  Store& store;
  Hub& hub;
  const RequestHandler& handler;
  ConnectionRegistry& connections;
  ClientLimits& clients;
  std::chrono::seconds header_timeout;
  std::chrono::seconds idle_timeout;
  // Set when connections speak TLS.
  boost::asio::ssl::context* tls = nullptr;
};

}  // namespace kz::relay
