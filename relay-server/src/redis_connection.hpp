#pragma once
// Blocking connections to Redis servers (hiredis). The store's interface is synchronous, so a
// request thread borrows a connection from the pool for the few round trips of one operation; a
// connection that failed is dropped and a fresh one is opened on next use, which is how the relay
// recovers once Redis is back.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;
struct redisReply;

namespace kz::relay {

// One Redis server.
struct RedisEndpoint {
  std::string host;
  std::uint16_t port = 6379;
  [[nodiscard]] std::string label() const;  // HOST:PORT
  auto operator<=>(const RedisEndpoint&) const = default;
};
// "HOST:PORT", "[V6]:PORT", or ":PORT" on `fallback_host`.
[[nodiscard]] std::optional<RedisEndpoint> parse_endpoint(std::string_view text, std::string_view fallback_host = {});

// Where Redis is: from redis://HOST:PORT[,HOST:PORT...][/DB]. One server, or any nodes of a
// Redis Cluster (which has database 0 only); which of the two is found out at start.
struct RedisAddress {
  std::vector<RedisEndpoint> seeds;
  unsigned db = 0;
};
[[nodiscard]] std::optional<RedisAddress> parse_redis_url(std::string_view url);

// Redis cannot be reached or failed a command; the operation is answered 503.
class RedisUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One reply, freed when it goes out of scope.
class RedisReply {
 public:
  explicit RedisReply(redisReply* reply);
  [[nodiscard]] bool is_nil() const;
  [[nodiscard]] bool is_error() const;
  [[nodiscard]] long long integer() const;
  // A bulk or status string; empty for nil.
  [[nodiscard]] std::string_view text() const;
  [[nodiscard]] std::size_t size() const;                     // elements of an array
  [[nodiscard]] RedisReply element(std::size_t index) const;  // a view, not owning

 private:
  explicit RedisReply(std::shared_ptr<redisReply> reply) : reply_(std::move(reply)) {}
  std::shared_ptr<redisReply> reply_;
};

class RedisConnection {
 public:
  // Connects and selects the database; throws RedisUnavailable.
  RedisConnection(const RedisEndpoint& endpoint, unsigned db, std::chrono::milliseconds timeout);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends every command at once and reads every reply; throws RedisUnavailable on I/O failure.
  using Command = std::vector<std::string_view>;
  std::vector<RedisReply> pipeline(std::span<const Command> commands);
  RedisReply command(const Command& command);
  // Waits up to `wait` for the next message pushed to a subscribed connection.
  std::optional<RedisReply> next_push(std::chrono::milliseconds wait);

  [[nodiscard]] bool healthy() const { return healthy_; }

 private:
  void append(const Command& command);
  redisReply* read();

  redisContext* context_ = nullptr;
  bool healthy_ = true;
};

class RedisPool {
 public:
  RedisPool(RedisEndpoint endpoint, unsigned db, std::chrono::milliseconds timeout);

  // Runs `work` with a connection; a connection that failed is not given back.
  template <typename Work>
  auto with(Work&& work) {
    std::unique_ptr<RedisConnection> connection = take();
    struct Return {
      RedisPool& pool;
      std::unique_ptr<RedisConnection>& connection;
      ~Return() { pool.give_back(std::move(connection)); }
    } give_back{*this, connection};
    return work(*connection);
  }

  [[nodiscard]] const RedisEndpoint& endpoint() const { return endpoint_; }

  // Throws RedisUnavailable when no connection can be opened.
  std::unique_ptr<RedisConnection> take();
  void give_back(std::unique_ptr<RedisConnection> connection);

 private:
  const RedisEndpoint endpoint_;
  const unsigned db_;
  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<RedisConnection>> idle_;
};

}  // namespace kz::relay
