#pragma once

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
};

}  // namespace kz::relay
