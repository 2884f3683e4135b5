#include "redis_server.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

RedisServer::RedisServer() : dir_(std::filesystem::temp_directory_path() / unique_id("kz-redis")), port_(free_port()) {
  std::filesystem::create_directories(dir_);
  start();
}

RedisServer::~RedisServer() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string RedisServer::url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

void RedisServer::start() {
  const std::string port = std::to_string(port_);
  const std::string dir = dir_.string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // No persistence: a stopped server comes back empty, as after a crash without a dump.
    execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--dir", dir.c_str(),
           "--save", "", "--appendonly", "no", "--loglevel", "warning", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      RedisConnection connection({"127.0.0.1", port_}, 0, 200ms);
      if (connection.command({"PING"}).text() == "PONG") return;
    } catch (const RedisUnavailable&) {
    }
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("redis-server did not start (is it installed?)");
}

void RedisServer::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool testing_on_redis() {
  const char* store = std::getenv("KZ_RELAY_TEST_STORE");
  return store != nullptr && std::string_view(store) == "redis";
}

RedisServer& shared_redis() {
  static RedisServer server;
  return server;
}

}  // namespace kz::relay::test
