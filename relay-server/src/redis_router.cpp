#include "redis_router.hpp"

#include <algorithm>
#include <charconv>
#include <thread>


namespace kz::relay {
namespace {

using namespace std::chrono_literals;
using Command = RedisConnection::Command;

// Enough for a MOVED, then an ASK, then the slot's new owner, with room for a resharding step.
constexpr int kMaxAttempts = 8;
// How long a multi-key step waits for a slot being migrated before asking again.
constexpr auto kMigrationPause = 20ms;
// A replica on the same network acknowledges within a millisecond; one that takes longer than
// this is as good as gone, and the client hears 503 rather than a promise nobody keeps.
constexpr std::string_view kReplicaWaitMs = "1000";
// Threads that all find a node gone ask for the map once between them.
constexpr std::int64_t kRefreshSpacingMs = 50;

// CRC16-CCITT (XMODEM): polynomial 0x1021, initial value 0, as Redis Cluster's key hashing.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::uint16_t byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[byte] = crc;
  }
  return table;
}();

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool named(std::string_view word, std::string_view name) {
  return std::ranges::equal(word, name, [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// The key a command is routed by: the first declared key of a script, else the first argument;
// none for the commands this relay sends without a key.
std::optional<std::string_view> key_of(const Command& command) {
  const std::string_view name = command.front();
  if (named(name, "EVALSHA") || named(name, "EVAL")) {
    if (command.size() > 3 && command[2] != "0") return command[3];
    return std::nullopt;
  }
  for (const std::string_view keyless : {"PING", "INFO", "WAIT", "CLUSTER", "PUBLISH", "SUBSCRIBE", "ASKING"}) {
    if (named(name, keyless)) return std::nullopt;
  }
  if (command.size() < 2) return std::nullopt;
  return command[1];
}

// What an error reply asks of the router.
struct Redirect {
  enum Kind { none, moved, ask, again, down } kind = none;
  std::uint16_t slot = 0;
  RedisEndpoint target;
};

Redirect redirect_of(const RedisReply& reply, const RedisEndpoint& asked) {
  const auto plain = [](Redirect::Kind kind) { return Redirect{kind, 0, {}}; };
  if (!reply.is_error()) return {};
  const std::string_view text = reply.text();
  const bool moved = text.starts_with("MOVED ");
  if (moved || text.starts_with("ASK ")) {
    // "MOVED 3999 127.0.0.1:6381"; an empty host means the node we asked.
    const std::string_view rest = text.substr(text.find(' ') + 1);
    const std::size_t space = rest.find(' ');
    unsigned slot = 0;
    for (const char digit : rest.substr(0, space)) slot = slot * 10 + static_cast<unsigned>(digit - '0');
    const auto target = parse_endpoint(space == std::string_view::npos ? "" : rest.substr(space + 1), asked.host);
    if (!target || slot >= kClusterSlots) return plain(Redirect::down);
    return {moved ? Redirect::moved : Redirect::ask, static_cast<std::uint16_t>(slot), *target};
  }
  if (text.starts_with("TRYAGAIN")) return plain(Redirect::again);
  // A node that was master and came back as replica, or one still loading its data.
  if (text.starts_with("READONLY") || text.starts_with("LOADING") || text.starts_with("MASTERDOWN")) {
    return plain(Redirect::down);
  }
  if (text.starts_with("CLUSTERDOWN")) return plain(Redirect::down);
  return {};
}

// "FROM-TO" or a single slot.
bool slot_range(std::string_view text, unsigned& from, unsigned& to) {
  const auto number = [](std::string_view digits, unsigned& value) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return !digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() && value < kClusterSlots;
  };
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return number(text, from) && number(text, to);
  return number(text.substr(0, dash), from) && number(text.substr(dash + 1), to) && from <= to;
}

}  // namespace

std::uint16_t key_slot(std::string_view key) {
  if (const std::size_t open = key.find('{'); open != std::string_view::npos) {
    const std::size_t close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  std::uint16_t crc = 0;
  for (const char c : key) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xff]);
  }
  return static_cast<std::uint16_t>(crc % kClusterSlots);
}

// ---- RedisLink

RedisLink::~RedisLink() {
  for (auto& [endpoint, connection] : held_) router_.pool(endpoint).give_back(std::move(connection));
}

RedisConnection& RedisLink::connection_to(const RedisEndpoint& endpoint) {
  for (auto& [held, connection] : held_) {
    if (held == endpoint) return *connection;
  }
  held_.emplace_back(endpoint, router_.pool(endpoint).take());
  return *held_.back().second;
}

RedisReply RedisLink::command(const Command& command) { return std::move(run(std::span(&command, 1), false).front()); }

RedisReply RedisLink::acknowledged(const Command& command) {
  return std::move(run(std::span(&command, 1), true).front());
}

std::vector<RedisReply> RedisLink::pipeline(std::span<const Command> commands) { return run(commands, false); }

RedisReply RedisLink::command_at(const RedisEndpoint& endpoint, const Command& command) {
  return connection_to(endpoint).command(command);
}

std::vector<RedisReply> RedisLink::run(std::span<const Command> commands, bool acknowledge) {
  if (!router_.cluster()) return connection_to(router_.route(std::nullopt)).pipeline(commands);

  std::optional<std::uint16_t> slot;
  if (const auto key = key_of(commands.front())) slot = key_slot(*key);
  std::optional<RedisEndpoint> asking;
  bool refreshed = false;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const RedisEndpoint target = asking ? *asking : router_.route(slot);
    RedisConnection* connection = nullptr;
    try {
      connection = &connection_to(target);
    } catch (const RedisUnavailable&) {
      // Nothing was sent, so asking again is safe; after a failover the fresh map names the
      // promoted replica. While the cluster has not decided yet the answer is 503.
      if (refreshed) throw;
      router_.refresh();
      refreshed = true;
      asking.reset();
      continue;
    }

    // A shard whose replica the cluster holds failed has nobody to lose the write to.
    const bool wait = acknowledge && router_.has_replica(target);
    std::vector<Command> sent;
    for (const Command& command : commands) {
      if (asking) sent.push_back({"ASKING"});
      sent.push_back(command);
    }
    if (wait) sent.push_back({"WAIT", "1", kReplicaWaitMs});
    std::vector<RedisReply> replies;
    try {
      replies = connection->pipeline(sent);
    } catch (const RedisUnavailable&) {
      // The command may have run; only the client may try it again. The map is likely stale.
      router_.refresh();
      throw;
    }

    std::optional<RedisReply> waited;
    if (wait) {
      waited = std::move(replies.back());
      replies.pop_back();
    }
    if (asking) {
      std::vector<RedisReply> own;
      for (std::size_t i = 1; i < replies.size(); i += 2) own.push_back(std::move(replies[i]));
      replies = std::move(own);
    }

    Redirect redirect;
    for (const RedisReply& reply : replies) {
      redirect = redirect_of(reply, target);
      if (redirect.kind != Redirect::none) break;
    }
    switch (redirect.kind) {
      case Redirect::none:
        if (waited && waited->integer() < 1) {
          throw RedisUnavailable("redis " + target.label() + ": no replica took the write in time");
        }
        return replies;
      case Redirect::moved:
        router_.moved(redirect.slot, redirect.target);
        asking.reset();
        break;
      case Redirect::ask:
        // One key answered at the slot's new home; several keys must wait until they sit
        // together again.
        if (commands.size() == 1 && !asking) {
          asking = redirect.target;
        } else {
          asking.reset();
          std::this_thread::sleep_for(kMigrationPause);
        }
        break;
      case Redirect::again:
        asking.reset();
        std::this_thread::sleep_for(kMigrationPause);
        break;
      case Redirect::down:
        router_.refresh();
        for (const RedisReply& reply : replies) {
          if (reply.is_error()) throw RedisUnavailable("redis " + target.label() + ": " + std::string(reply.text()));
        }
        throw RedisUnavailable("redis " + target.label() + ": bad redirection");
    }
  }
  throw RedisUnavailable("redis: the slot kept moving");
}

// ---- RedisRouter

RedisRouter::RedisRouter(const RedisAddress& address, std::chrono::milliseconds timeout)
    : seeds_(address.seeds), db_(address.db), timeout_(timeout) {
  owners_.fill(kNoOwner);
  std::string reasons;
  for (const RedisEndpoint& seed : seeds_) {
    try {
      const RedisReply info = pool(seed).with([](RedisConnection& c) { return c.command({"INFO", "cluster"}); });
      if (info.is_error()) throw RedisUnavailable("redis " + seed.label() + ": " + std::string(info.text()));
      cluster_ = info.text().find("cluster_enabled:1") != std::string_view::npos;
      if (!cluster_) {
        shards_.push_back({seed, {}});
        return;
      }
      if (db_ != 0) throw RedisUnavailable("redis: a cluster has database 0 only");
      if (!load_map_from(seed)) throw RedisUnavailable("redis " + seed.label() + ": no slot map");
      return;
    } catch (const RedisUnavailable& error) {
      reasons += std::string(reasons.empty() ? "" : "; ") + error.what();
    }
  }
  throw RedisUnavailable(reasons.empty() ? "redis: no address" : reasons);
}

RedisPool& RedisRouter::pool(const RedisEndpoint& endpoint) {
  std::lock_guard lock(pools_mutex_);
  std::unique_ptr<RedisPool>& pool = pools_[endpoint];
  if (!pool) pool = std::make_unique<RedisPool>(endpoint, db_, timeout_);
  return *pool;
}

RedisEndpoint RedisRouter::route(std::optional<std::uint16_t> slot) const {
  std::shared_lock lock(map_mutex_);
  if (!cluster_ || !slot) {
    if (shards_.empty()) throw RedisUnavailable("redis: no node known");
    return shards_.front().master;
  }
  const std::uint16_t owner = owners_[*slot];
  if (owner == kNoOwner) throw RedisUnavailable("redis: slot " + std::to_string(*slot) + " has no owner");
  return shards_[owner].master;
}

void RedisRouter::moved(std::uint16_t slot, const RedisEndpoint& endpoint) {
  {
    std::unique_lock lock(map_mutex_);
    auto at = std::ranges::find(shards_, endpoint, &Shard::master);
    if (at == shards_.end()) at = shards_.insert(shards_.end(), Shard{endpoint, {}});
    owners_[slot] = static_cast<std::uint16_t>(at - shards_.begin());
  }
  // A slot rarely moves alone: a resharding moves ranges, a failover a whole shard.
  refresh();
}

bool RedisRouter::has_replica(const RedisEndpoint& master) const {
  std::shared_lock lock(map_mutex_);
  const auto at = std::ranges::find(shards_, master, &Shard::master);
  return at != shards_.end() && !at->replicas.empty();
}

std::vector<RedisEndpoint> RedisRouter::masters() const {
  std::shared_lock lock(map_mutex_);
  std::vector<RedisEndpoint> masters;
  for (const Shard& shard : shards_) {
    if (!cluster_ || std::ranges::find(owners_, static_cast<std::uint16_t>(&shard - shards_.data())) != owners_.end()) {
      masters.push_back(shard.master);
    }
  }
  return masters;
}

void RedisRouter::refresh() {
  if (!cluster_) return;
  std::lock_guard lock(refresh_mutex_);
  if (steady_ms() - refreshed_at_ms_.load() < kRefreshSpacingMs) return;
  std::vector<RedisEndpoint> candidates;
  {
    std::shared_lock map_lock(map_mutex_);
    for (const Shard& shard : shards_) candidates.push_back(shard.master);
    for (const Shard& shard : shards_) candidates.insert(candidates.end(), shard.replicas.begin(), shard.replicas.end());
  }
  candidates.insert(candidates.end(), seeds_.begin(), seeds_.end());
  std::vector<RedisEndpoint> asked;
  for (const RedisEndpoint& candidate : candidates) {
    if (std::ranges::find(asked, candidate) != asked.end()) continue;
    asked.push_back(candidate);
    if (load_map_from(candidate)) break;
  }
  refreshed_at_ms_ = steady_ms();
}

// CLUSTER NODES, one line a node: ID HOST:PORT@BUS[,NAME] FLAGS MASTER-ID PING PONG EPOCH LINK SLOTS...
// (CLUSTER SLOTS would do for the slots, but it goes on listing replicas the cluster holds failed.)
bool RedisRouter::load_map_from(const RedisEndpoint& endpoint) {
  struct Line {
    std::string id;
    RedisEndpoint endpoint;
    bool master = false;
    bool failed = false;
    std::string master_id;
    std::vector<std::string_view> slots;
  };
  std::vector<Shard> shards;
  std::array<std::uint16_t, kClusterSlots> owners{};
  owners.fill(kNoOwner);
  try {
    const RedisReply nodes = pool(endpoint).with([](RedisConnection& c) { return c.command({"CLUSTER", "NODES"}); });
    if (nodes.is_error()) return false;
    std::vector<Line> lines;
    std::string_view text = nodes.text();
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      std::vector<std::string_view> fields;
      while (!line.empty()) {
        const std::size_t space = std::min(line.find(' '), line.size());
        if (space > 0) fields.push_back(line.substr(0, space));
        line.remove_prefix(std::min(space + 1, line.size()));
      }
      if (fields.size() < 8) continue;
      const std::string_view address = fields[1].substr(0, fields[1].find('@'));
      const auto node = parse_endpoint(address, endpoint.host);
      if (!node) continue;  // a node without an address yet (handshake)
      const std::string_view flags = fields[2];
      const auto flagged = [&](std::string_view flag) {
        for (std::string_view rest = flags; !rest.empty();) {
          const std::size_t comma = std::min(rest.find(','), rest.size());
          if (rest.substr(0, comma) == flag) return true;
          rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        return false;
      };
      if (flagged("handshake") || flagged("noaddr")) continue;
      lines.push_back({std::string(fields[0]), *node, flagged("master"), flagged("fail"), std::string(fields[3]),
                       {fields.begin() + 8, fields.end()}});
    }
    for (const Line& line : lines) {
      if (!line.master || line.slots.empty()) continue;
      Shard shard{line.endpoint, {}};
      for (const Line& replica : lines) {
        if (!replica.master && !replica.failed && replica.master_id == line.id) shard.replicas.push_back(replica.endpoint);
      }
      const auto index = static_cast<std::uint16_t>(shards.size());
      shards.push_back(std::move(shard));
      for (const std::string_view range : line.slots) {
        if (range.starts_with('[')) continue;  // a slot being migrated: still this node's
        unsigned from = 0;
        unsigned to = 0;
        if (!slot_range(range, from, to)) return false;
        std::fill(owners.begin() + from, owners.begin() + to + 1, index);
      }
    }
  } catch (const RedisUnavailable&) {
    return false;
  }
  if (shards.empty()) return false;
  std::unique_lock lock(map_mutex_);
  shards_ = std::move(shards);
  owners_ = owners;
  return true;
}

std::unique_ptr<RedisConnection> RedisRouter::connect_any() {
  std::vector<RedisEndpoint> candidates;
  {
    std::shared_lock lock(map_mutex_);
    for (const Shard& shard : shards_) candidates.push_back(shard.master);
    for (const Shard& shard : shards_) candidates.insert(candidates.end(), shard.replicas.begin(), shard.replicas.end());
  }
  candidates.insert(candidates.end(), seeds_.begin(), seeds_.end());
  std::string reason = "redis: no node known";
  for (const RedisEndpoint& candidate : candidates) {
    try {
      return std::make_unique<RedisConnection>(candidate, db_, timeout_);
    } catch (const RedisUnavailable& error) {
      reason = error.what();
    }
  }
  throw RedisUnavailable(reason);
}

}  // namespace kz::relay
