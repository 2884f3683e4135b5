#pragma once
// A private redis-server on a free loopback port, for tests that need the shared store.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kz::relay::test {

class RedisServer {
 public:
  // Starts it and waits until it answers.
  RedisServer();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // redis://127.0.0.1:PORT, as --store takes it.
  [[nodiscard]] std::string url() const;
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Stops the server (its data with it unless started again with the same folder) and starts it
  // again on the same port.
  void stop();
  void start();

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The store every relay of this test process runs on: "memory", or a private Redis when
// KZ_RELAY_TEST_STORE=redis (the contract suite runs once for each).
[[nodiscard]] bool testing_on_redis();
// The Redis shared by the relays of this process (started on first use).
[[nodiscard]] RedisServer& shared_redis();

}  // namespace kz::relay::test
