#pragma once
// A private redis-server on a free loopback port, for tests that need the shared store.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// A private Redis Cluster: six nodes, three masters with a replica each (scripts/redis-cluster.sh).
class RedisCluster {
 public:
  explicit RedisCluster(unsigned node_timeout_ms = 1500);
  ~RedisCluster();
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;

  // redis://127.0.0.1:P1,...,127.0.0.1:P6, as --store takes it.
  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const std::vector<std::uint16_t>& ports() const { return ports_; }
  // The master that serves `slot` as a live node sees it now.
  [[nodiscard]] std::uint16_t master_of(std::uint16_t slot) const;
  [[nodiscard]] std::vector<std::uint16_t> masters() const;
  // SIGKILL, as a crash.
  void kill(std::uint16_t port);
  // Waits until every live node holds the cluster whole, with every slot on a live master.
  void wait_whole(std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // redis-cli --cluster reshard: `slots` slots from one master to another, keys and all.
  void reshard(std::uint16_t from, std::uint16_t to, unsigned slots) const;

 private:
  std::filesystem::path dir_;
  std::string url_;
  std::vector<std::uint16_t> ports_;
  std::vector<std::uint16_t> killed_;
};

// The store every relay of this test process runs on: "memory", a private Redis when
// KZ_RELAY_TEST_STORE=redis, or a Redis Cluster when it is "cluster" (the contract suite runs
// once for each). The cluster is the one CTest started for the whole pass when there is one.
[[nodiscard]] bool testing_on_redis();
[[nodiscard]] std::string shared_store_url();
// The Redis shared by the relays of this process (started on first use).
[[nodiscard]] RedisServer& shared_redis();

}  // namespace kz::relay::test
