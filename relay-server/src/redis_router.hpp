#pragma once
// Sends each command to the server that holds its key: the one Redis, or in a Redis Cluster the
// master that owns the key's slot. The slot map comes from CLUSTER SLOTS and is read again when a
// node answers MOVED, when a node cannot be reached and now and then besides; ASK during a
// resharding is followed for that one command. Whether the address is a cluster is asked at start
// (INFO cluster), so the same --store form serves both.
//
// Writes that a client is told are stored go through `acknowledged`: in a cluster the master must
// have passed them to a replica (WAIT) unless its shard has none, so a failover that promotes the
// replica loses nothing that was answered.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "redis_connection.hpp"

namespace kz::relay {

inline constexpr std::size_t kClusterSlots = 16384;

// The slot of a key as Redis Cluster computes it: CRC16 of its hash tag ({...}) or of the key.
[[nodiscard]] std::uint16_t key_slot(std::string_view key);

class RedisRouter;

// The connections one store operation uses, at most one per server; they go back to their
// pools when it ends.
class RedisLink {
 public:
  using Command = RedisConnection::Command;

  explicit RedisLink(RedisRouter& router) : router_(router) {}
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Throws RedisUnavailable when the owner cannot be reached, the cluster is down or the slot
  // keeps moving; an error reply of Redis itself is returned as a reply.
  RedisReply command(const Command& command);
  // The command, and once it has run, its effect on a replica as described above.
  RedisReply acknowledged(const Command& command);
  // Commands whose keys share one slot, sent at once.
  std::vector<RedisReply> pipeline(std::span<const Command> commands);
  // A command without a key for one given server (INFO of each master).
  RedisReply command_at(const RedisEndpoint& endpoint, const Command& command);

 private:
  std::vector<RedisReply> run(std::span<const Command> commands, bool acknowledge);
  RedisConnection& connection_to(const RedisEndpoint& endpoint);

  RedisRouter& router_;
  std::vector<std::pair<RedisEndpoint, std::unique_ptr<RedisConnection>>> held_;
};

class RedisRouter {
 public:
  // Asks the seeds in turn whether they form a cluster and, if so, for the slot map; throws
  // RedisUnavailable when none answers.
  RedisRouter(const RedisAddress& address, std::chrono::milliseconds timeout);

  // Runs `work` with a RedisLink.
  template <typename Work>
  auto with(Work&& work) {
    RedisLink link(*this);
    return work(link);
  }

  [[nodiscard]] bool cluster() const { return cluster_; }
  // Reads the slot map again from any node that answers (not more often than every few tens of
  // milliseconds, however many threads ask); nothing in front of one server.
  void refresh();
  // The masters as the map has them (the one server outside a cluster).
  [[nodiscard]] std::vector<RedisEndpoint> masters() const;
  // A fresh connection to any reachable node, masters first: the push channel's subscription.
  [[nodiscard]] std::unique_ptr<RedisConnection> connect_any();

 private:
  friend class RedisLink;
  static constexpr std::uint16_t kNoOwner = 0xffff;
  struct Shard {
    RedisEndpoint master;
    std::vector<RedisEndpoint> replicas;  // those the cluster does not hold failed
  };

  RedisPool& pool(const RedisEndpoint& endpoint);
  // The node for a slot, or for a command without a key (slot none); throws when no one owns it.
  [[nodiscard]] RedisEndpoint route(std::optional<std::uint16_t> slot) const;
  void moved(std::uint16_t slot, const RedisEndpoint& endpoint);
  [[nodiscard]] bool has_replica(const RedisEndpoint& master) const;
  bool load_map_from(const RedisEndpoint& endpoint);

  const std::vector<RedisEndpoint> seeds_;
  const unsigned db_;
  const std::chrono::milliseconds timeout_;
  bool cluster_ = false;

  mutable std::shared_mutex map_mutex_;
  std::vector<Shard> shards_;
  std::array<std::uint16_t, kClusterSlots> owners_{};  // index into shards_, or kNoOwner

  std::mutex refresh_mutex_;
  std::atomic<std::int64_t> refreshed_at_ms_{0};

  std::mutex pools_mutex_;
  std::map<RedisEndpoint, std::unique_ptr<RedisPool>> pools_;
};

}  // namespace kz::relay
