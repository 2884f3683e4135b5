#pragma once

#include "config.hpp"

namespace kz::relay {

// Serves until SIGTERM or SIGINT, then stops in two phases: no new connections, open ones are
// told to close; whatever is still open after a grace period is cut. Answers the exit code.
int run_server(const ServerConfig& config);

}  // namespace kz::relay
