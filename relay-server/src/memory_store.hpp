#pragma once
// The in-memory store: everything lives in RAM for the TTL and is gone on restart.
// Data is split over shards by id so that unrelated requests rarely wait for one another.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ids.hpp"
#include "store.hpp"

namespace kz::relay {

class MemoryStore final : public Store {
 public:
  MemoryStore(std::chrono::milliseconds ttl, std::size_t budget_bytes, StoreListener& listener);

  [[nodiscard]] std::string_view label() const override { return "RAM-Only"; }

  Outcome<std::size_t> publish_key_packages(std::string_view inbox_id, const InboxClaim& claim,
                                            std::vector<std::string> one_time,
                                            std::optional<std::string> last_resort) override;
  Outcome<std::size_t> count_key_packages(std::string_view inbox_id, const TokenHash& auth) override;
  Outcome<std::string> claim_key_package(std::string_view inbox_id) override;

  Outcome<Receipt> post_welcome(std::string_view inbox_id, std::string ciphertext) override;
  Outcome<std::vector<Envelope>> fetch_welcomes(std::string_view inbox_id, const TokenHash& auth,
                                                std::uint64_t after_seq) override;

  Outcome<Receipt> post_to_mailbox(std::string_view mailbox_id, const TokenHash& auth, std::string ciphertext) override;
  Outcome<std::vector<Envelope>> fetch_mailbox(std::string_view mailbox_id, const TokenHash& auth,
                                               std::uint64_t after_seq) override;

  Outcome<std::string> put_blob(const BlobOwner& owner, std::string bytes) override;
  Outcome<std::shared_ptr<const std::string>> get_blob(std::string_view blob_id) override;

  [[nodiscard]] AuthState inbox_auth(std::string_view inbox_id, const TokenHash& auth) override;
  [[nodiscard]] AuthState mailbox_auth(std::string_view mailbox_id, const TokenHash& auth) override;

  void sweep() override;

  struct Stats {
    std::size_t bytes_used = 0;
    std::size_t items = 0;  // welcomes, mailbox messages, key packages and blobs
  };
  [[nodiscard]] Stats stats() const;

 private:
  // Items in seq order; expiry only ever removes from the front.
  struct Queue {
    std::deque<Envelope> items;
    std::size_t bytes = 0;
  };
  struct Inbox {
    std::optional<InboxBinding> binding;  // set by publishing
    std::deque<std::string> key_packages;
    std::optional<std::string> last_resort;
    Queue welcomes;
  };
  struct Mailbox {
    TokenHash auth;
    Queue messages;
    std::int64_t last_used_ms = 0;
  };
  struct Blob {
    std::shared_ptr<const std::string> bytes;
    std::int64_t stored_ms = 0;
  };
  struct Shard {
    std::mutex mutex;
    IdTable<Inbox> inboxes;
    IdTable<Mailbox> mailboxes;
    IdTable<Blob> blobs;
  };
  static constexpr std::size_t kShards = 16;

  Shard& shard_for(std::string_view id);
  [[nodiscard]] bool expired(std::int64_t stored_ms, std::int64_t now) const;
  void drop_expired(Queue& queue, std::int64_t now);
  [[nodiscard]] bool reserve(std::size_t bytes);
  void release(std::size_t bytes, std::size_t items);
  // Stores the ciphertext at the end of the queue unless a limit forbids it.
  Outcome<Envelope> append(Queue& queue, std::string ciphertext, std::size_t max_items, std::size_t max_bytes,
                           std::int64_t now);
  static std::vector<Envelope> items_after(const Queue& queue, std::uint64_t after_seq);
  void sweep_shard(Shard& shard, std::int64_t now);

  const std::int64_t ttl_ms_;
  const std::size_t budget_bytes_;
  StoreListener& listener_;
  std::atomic<std::size_t> bytes_used_{0};
  std::atomic<std::size_t> items_{0};
  // One counter for every welcome and mailbox item: seqs rise per mailbox and never repeat, not
  // even after a restart, as the counter starts from the clock in microseconds.
  std::atomic<std::uint64_t> next_seq_;
  std::array<Shard, kShards> shards_;
};

}  // namespace kz::relay
