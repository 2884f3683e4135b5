#pragma once

#include <chrono>

#include "connections.hpp"
#include "hub.hpp"
#include "request_handler.hpp"
#include "store.hpp"

namespace kz::relay {

// What every connection of one server shares; it outlives them all.
struct ServerContext {
  Store& store;
  Hub& hub;
  const RequestHandler& handler;
  ConnectionRegistry& connections;
  std::chrono::seconds idle_timeout;
};

}  // namespace kz::relay
