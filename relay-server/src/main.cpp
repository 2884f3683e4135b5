// kelvrane-relay: the relay service (REST under /api/v1/, live channel at /ws, optional web UI).

#include <cstdio>
#include <variant>

#include <sodium.h>

#include "config.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  using namespace kz::relay;
  if (sodium_init() < 0) {
    std::fputs("kelvrane-relay: libsodium failed to initialise\n", stderr);
    return 1;
  }
  auto parsed = parse_args(argc, argv);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "kelvrane-relay: %s\n%s", error->message.c_str(), usage().c_str());
    return 2;
  }
  return run_server(std::get<ServerConfig>(parsed));
}
