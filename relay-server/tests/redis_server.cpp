/*
 * Starts, stops and inspects real Redis processes so that the relay tests can run on a shared
 * store. A single server is forked directly and polled until it answers, while a cluster is
 * brought up and down by a shell script that leaves its URL, ports and pids in files. Cluster
 * queries go to the nodes themselves and pass over those killed by the test, since the answers
 * change after a failover or a reshard. shared_store_url ties it together: it reads the
 * environment and hands out one store for the whole process, created on first use.
 */
#include "redis_server.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "clients.hpp"
#include "redis_connection.hpp"

namespace kz::relay::test {
namespace {

using namespace std::chrono_literals;

std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the kernel to pick a free one; getsockname then reads back
  // which it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

// The port is picked once and kept, so a later start() comes back at the same URL and relays
// already pointed at it can reconnect.
RedisServer::RedisServer() : dir_(std::filesystem::temp_directory_path() / unique_id("kz-redis")), port_(free_port()) {
  std::filesystem::create_directories(dir_);
  start();
}

RedisServer::~RedisServer() {
  // The server must be gone before its folder is removed. The error_code form of remove_all
  // reports failure without throwing, as a destructor must.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string RedisServer::url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

void RedisServer::start() {
  // Both strings are built before the fork, so the child has nothing to allocate: in a process
  // with several threads, another one may have held the heap's lock at that moment.
  const std::string port = std::to_string(port_);
  const std::string dir = dir_.string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // No persistence: a stopped server comes back empty, as after a crash without a dump.
    execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--dir", dir.c_str(),
           "--save", "", "--appendonly", "no", "--loglevel", "warning", static_cast<char*>(nullptr));
    // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from the
    // test process; the parent notices the failure when its deadline passes.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // Until the server listens, the attempt ends in RedisUnavailable and is repeated after 20
      // ms, for up to ten seconds in all.
      RedisConnection connection({"127.0.0.1", port_}, 0, 200ms);
      if (connection.command({"PING"}).text() == "PONG") return;
    } catch (const RedisUnavailable&) {
    }
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("redis-server did not start (is it installed?)");
}

void RedisServer::stop() {
  // Makes a second stop harmless, and keeps -1 away from kill, where it would mean every process
  // this user may signal.
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  // Waiting reaps the child and ensures it has let go of the port before start() can bind it
  // again.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

std::string test_store() {
  const char* store = std::getenv("KZ_RELAY_TEST_STORE");
  return store == nullptr ? "" : store;
}

// One command's standard output; throws when it fails.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buffer{};
  while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
  // pclose waits for the command and returns its exit status. Error output is part of the message
  // only where the command itself redirects it with 2>&1.
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + text);
  return text;
}

// A file that cannot be opened reads as empty text. Trailing line ends are cut so that the rest
// can be used as a URL or number.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

RedisCluster::RedisCluster(unsigned node_timeout_ms)
    : dir_(std::filesystem::temp_directory_path() / unique_id("kz-cluster")) {
  output_of("bash " KZ_REDIS_CLUSTER_SCRIPT " up '" + dir_.string() + "' " + std::to_string(node_timeout_ms) +
            " 2>&1");
  url_ = read_text(dir_ / "url");
  for (int node = 0; node < 6; ++node) {
    // Ports are stored in node order, so an index into ports_ is also the name of that node's
    // folder; kill() relies on this.
    ports_.push_back(static_cast<std::uint16_t>(std::stoi(read_text(dir_ / std::to_string(node) / "port"))));
  }
}

RedisCluster::~RedisCluster() {
  // A destructor must not throw, so a failed shutdown is dropped here.
  try {
    output_of("bash " KZ_REDIS_CLUSTER_SCRIPT " down '" + dir_.string() + "'");
  } catch (const std::exception&) {
  }
}

void RedisCluster::kill(std::uint16_t port) {
  for (std::size_t node = 0; node < ports_.size(); ++node) {
    if (ports_[node] != port) continue;
    ::kill(std::stoi(read_text(dir_ / std::to_string(node) / "pid")), SIGKILL);
    // Remembered so that the queries below leave this node out. A port that belongs to no node is
    // ignored.
    killed_.push_back(port);
  }
}

std::uint16_t RedisCluster::master_of(std::uint16_t slot) const {
  for (const std::uint16_t port : ports_) {
    if (std::ranges::find(killed_, port) != killed_.end()) continue;
    try {
      RedisConnection connection({"127.0.0.1", port}, 0, 1s);
      const RedisReply ranges = connection.command({"CLUSTER", "SLOTS"});
      for (std::size_t i = 0; i < ranges.size(); ++i) {
        const RedisReply range = ranges.element(i);
        // A range holds its first slot, its last slot and then its master as address and port.
        // Both ends are inclusive: in a range 0 to 5460, slot 5460 still matches.
        if (range.element(0).integer() <= slot && slot <= range.element(1).integer()) {
          return static_cast<std::uint16_t>(range.element(2).element(1).integer());
        }
      }
    } catch (const RedisUnavailable&) {
    }
  }
  throw std::runtime_error("no live node knows slot " + std::to_string(slot));
}

std::vector<std::uint16_t> RedisCluster::masters() const {
  std::vector<std::uint16_t> masters;
  // Asks for every 512th slot, 32 in all, and keeps each port once, in the order of the slots.
  for (unsigned slot = 0; slot < 16384; slot += 512) {
    const std::uint16_t port = master_of(static_cast<std::uint16_t>(slot));
    if (std::ranges::find(masters, port) == masters.end()) masters.push_back(port);
  }
  return masters;
}

void RedisCluster::wait_whole(std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    bool whole = true;
    for (const std::uint16_t port : ports_) {
      if (std::ranges::find(killed_, port) != killed_.end()) continue;
      try {
        RedisConnection connection({"127.0.0.1", port}, 0, 1s);
        whole = whole && connection.command({"CLUSTER", "INFO"}).text().find("cluster_state:ok") != std::string::npos;
      } catch (const RedisUnavailable&) {
        whole = false;
      }
    }
    if (whole) {
      bool live = true;
      // Nodes can go on reporting a healthy state until they notice that a master has died, so the
      // masters they name are also checked against the killed ones.
      for (const std::uint16_t master : masters()) live = live && std::ranges::find(killed_, master) == killed_.end();
      if (live) return;
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("the cluster did not become whole again");
}

void RedisCluster::reshard(std::uint16_t from, std::uint16_t to, unsigned slots) const {
  // redis-cli names the two masters by node id, not by port, so each is asked for its own.
  const auto id_of = [](std::uint16_t port) {
    RedisConnection connection({"127.0.0.1", port}, 0, 1s);
    return std::string(connection.command({"CLUSTER", "MYID"}).text());
  };
  // One key a MIGRATE, so that posts meet the slot half moved.
  output_of("redis-cli --cluster reshard 127.0.0.1:" + std::to_string(from) + " --cluster-from " + id_of(from) +
            " --cluster-to " + id_of(to) + " --cluster-slots " + std::to_string(slots) +
            " --cluster-pipeline 1 --cluster-yes 2>&1");
}

bool testing_on_redis() {
  const std::string store = test_store();
  return store == "redis" || store == "cluster";
}

std::string shared_store_url() {
  if (test_store() == "cluster") {
    // CTest starts one cluster for the whole pass (six nodes take seconds to form); run alone,
    // the test process has its own.
    static const std::string shared = [] {
      // An address that does not parse gives an empty string, which leads to the private cluster
      // below.
      const std::string url = read_text(KZ_RELAY_TEST_CLUSTER_DIR "/url");
      const auto address = parse_redis_url(url);
      if (!address) return std::string();
      for (const RedisEndpoint& node : address->seeds) {
        RedisConnection connection(node, 0, 1s);
        // Replicas refuse writes, so only masters are flushed. The static initialiser runs once
        // per process, so later calls do not wipe what the tests have stored since.
        if (connection.command({"INFO", "replication"}).text().find("role:master") != std::string_view::npos) {
          connection.command({"FLUSHALL"});
        }
      }
      return url;
    }();
    if (!shared.empty()) return shared;
    // Built only when this line is reached, and shut down by its destructor when the process
    // exits.
    static RedisCluster cluster;
    return cluster.url();
  }
  return shared_redis().url();
}

RedisServer& shared_redis() {
  static RedisServer server;
  return server;
}

}  // namespace kz::relay::test
