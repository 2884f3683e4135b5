/*
 * Wraps hiredis in owning types and parses the addresses it connects to. Commands are queued first
 * and their replies read afterwards in the same order, while next_push waits for messages the
 * server sends unasked. I/O failures mark the connection unhealthy and throw RedisUnavailable;
 * error replies from the server are returned as ordinary replies. The pool lends out connections
 * and takes back only healthy ones.
 */
#include "redis_connection.hpp"

#include <poll.h>
#include <sys/time.h>

#include <cerrno>

#include <charconv>

#include <hiredis/hiredis.h>

namespace kz::relay {
namespace {

timeval to_timeval(std::chrono::milliseconds timeout) {
  // Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  return {static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
}

template <typename T>
std::optional<T> number_of(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number. "6379x" is refused for what follows it, and 70000 as a
  // 16-bit port is refused as out of range.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string RedisEndpoint::label() const {
  // An IPv6 host contains colons itself, so brackets keep it apart from the port; parse_endpoint
  // takes them off again.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<RedisEndpoint> parse_endpoint(std::string_view text, std::string_view fallback_host) {
  // The last colon is the one before the port, so "[::1]:6379" splits correctly.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = number_of<std::uint16_t>(text.substr(colon + 1));
  std::string_view host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // ":6379" means the fallback host; if that is empty as well, the endpoint is refused.
  if (host.empty()) host = fallback_host;
  if (!port || *port == 0 || host.empty()) return std::nullopt;
  return RedisEndpoint{std::string(host), *port};
}

std::optional<RedisAddress> parse_redis_url(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  RedisAddress address;
  if (const std::size_t slash = url.find('/'); slash != std::string_view::npos) {
    const auto db = number_of<unsigned>(url.substr(slash + 1));
    if (!db) return std::nullopt;
    address.db = *db;
    url = url.substr(0, slash);
  }
  while (true) {
    const std::size_t comma = url.find(',');
    // Without a comma this takes all that is left. An empty entry, such as after a trailing comma,
    // fails the whole URL.
    const auto endpoint = parse_endpoint(url.substr(0, comma));
    if (!endpoint) return std::nullopt;
    address.seeds.push_back(*endpoint);
    if (comma == std::string_view::npos) break;
    url.remove_prefix(comma + 1);
  }
  return address;
}

// Takes ownership of the reply, which is freed when the last RedisReply sharing it goes.
RedisReply::RedisReply(redisReply* reply) : reply_(reply, [](redisReply* owned) { freeReplyObject(owned); }) {}

bool RedisReply::is_nil() const { return reply_->type == REDIS_REPLY_NIL; }
bool RedisReply::is_error() const { return reply_->type == REDIS_REPLY_ERROR; }
long long RedisReply::integer() const {
  if (reply_->type == REDIS_REPLY_INTEGER) return reply_->integer;
  // Also reads numbers sent as strings. Anything else, nil included, becomes 0, so check is_nil or
  // is_error first where the difference matters.
  return number_of<long long>(text()).value_or(0);
}
std::string_view RedisReply::text() const {
  if (reply_->type != REDIS_REPLY_STRING && reply_->type != REDIS_REPLY_STATUS && reply_->type != REDIS_REPLY_ERROR) {
    return {};
  }
  // The view points into the reply and is valid only while some RedisReply still shares it. The
  // explicit length keeps zero bytes in binary values.
  return {reply_->str, reply_->len};
}
std::size_t RedisReply::size() const { return reply_->type == REDIS_REPLY_ARRAY ? reply_->elements : 0; }
RedisReply RedisReply::element(std::size_t index) const {
  // Shares ownership of the whole reply, so the element lives as long as any view of it.
  return RedisReply(std::shared_ptr<redisReply>(reply_, reply_->element[index]));
}

RedisConnection::RedisConnection(const RedisEndpoint& endpoint, unsigned db, std::chrono::milliseconds timeout) {
  context_ = redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port, to_timeval(timeout));
  if (context_ == nullptr || context_->err != 0) {
    // Copied before redisFree, which frees the buffer the message sits in.
    const std::string reason = context_ ? context_->errstr : "out of memory";
    if (context_) redisFree(context_);
    context_ = nullptr;
    throw RedisUnavailable("redis " + endpoint.label() + ": " + reason);
  }
  // The connect timeout covers connecting only; this one limits later reads and writes.
  redisSetTimeout(context_, to_timeval(timeout));
  if (db != 0) {
    const std::string number = std::to_string(db);
    const RedisReply selected = command({"SELECT", number});
    if (selected.is_error()) throw RedisUnavailable("redis: " + std::string(selected.text()));
  }
}

RedisConnection::~RedisConnection() {
  if (context_) redisFree(context_);
}

// Only adds the command to hiredis's output buffer; sending happens when a reply is read. Lengths
// are passed along because the parts are neither zero-terminated nor free of zero bytes.
void RedisConnection::append(const Command& command) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  argv.reserve(command.size());
  lengths.reserve(command.size());
  for (const std::string_view part : command) {
    argv.push_back(part.data());
    lengths.push_back(part.size());
  }
  if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()) != REDIS_OK) {
    healthy_ = false;
    throw RedisUnavailable("redis: out of memory");
  }
}

redisReply* RedisConnection::read() {
  void* reply = nullptr;
  // hiredis sends the buffered commands here before it waits. After a failure the stream position
  // is unknown, so the connection must not be reused.
  if (redisGetReply(context_, &reply) != REDIS_OK || reply == nullptr) {
    healthy_ = false;
    throw RedisUnavailable(std::string("redis: ") + context_->errstr);
  }
  return static_cast<redisReply*>(reply);
}

std::vector<RedisReply> RedisConnection::pipeline(std::span<const Command> commands) {
  // Queues everything before reading, so the batch shares round trips. Exactly one reply is read
  // per command; one left behind would be taken as the answer to the next command.
  for (const Command& command : commands) append(command);
  std::vector<RedisReply> replies;
  replies.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) replies.emplace_back(read());
  return replies;
}

RedisReply RedisConnection::command(const Command& command) {
  return std::move(pipeline(std::span(&command, 1)).front());
}

std::optional<RedisReply> RedisConnection::next_push(std::chrono::milliseconds wait) {
  const auto fail = [this] {
    healthy_ = false;
    return RedisUnavailable(std::string("redis: ") + context_->errstr);
  };
  void* reply = nullptr;
  // Looks at the buffer before polling, because one read may bring in several messages and poll
  // does not report bytes already taken from the socket.
  if (redisGetReplyFromReader(context_, &reply) != REDIS_OK) throw fail();
  if (reply == nullptr) {
    pollfd ready{context_->fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
    // A timeout or a signal means no message yet, not a failure, so the connection stays healthy.
    if (polled == 0 || (polled < 0 && errno == EINTR)) return std::nullopt;
    if (polled < 0 || redisBufferRead(context_) != REDIS_OK || redisGetReplyFromReader(context_, &reply) != REDIS_OK) {
      throw fail();
    }
    // Only part of a message has arrived. It stays in the reader, and a later call completes it.
    if (reply == nullptr) return std::nullopt;
  }
  return RedisReply(static_cast<redisReply*>(reply));
}

RedisPool::RedisPool(RedisEndpoint endpoint, unsigned db, std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)), db_(db), timeout_(timeout) {}

std::unique_ptr<RedisConnection> RedisPool::take() {
  {
    // The lock covers only the idle list. Connecting happens after it is released, so a slow
    // server does not block threads that could reuse or return a connection.
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<RedisConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  return std::make_unique<RedisConnection>(endpoint_, db_, timeout_);
}

void RedisPool::give_back(std::unique_ptr<RedisConnection> connection) {
  // Dropping the pointer closes the connection. A broken one may still have replies outstanding,
  // which the next borrower would read as its own.
  if (!connection || !connection->healthy()) return;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

}  // namespace kz::relay
