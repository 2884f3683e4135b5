#pragma once
// The shared store: every relay instance on one Redis sees the same inboxes, mailboxes, key
// packages and blobs, and hears of every stored item through one pub/sub channel, so a
// subscriber on any instance gets each push once. Keys carry a hash tag per inbox, mailbox or
// blob, and every script touches the keys of one tag only, so the layout fits a Redis Cluster.
//
//   kz:i:{ID}      hash   auth, key        binding of an inbox (kept until removed by hand)
//   kz:i:{ID}:kp   list                    one-time key packages
//   kz:i:{ID}:lr   string                  last-resort key package
//   kz:i:{ID}:w    list   "SEQ:TS:CT"      welcomes; with kz:i:{ID}:wm (bytes, last) expires
//                                          a TTL after the last welcome
//   kz:m:{ID}      hash   auth bytes last  mailbox; it and kz:m:{ID}:q expire a TTL after last use
//   kz:m:{ID}:q    list   "SEQ:TS:CT"
//   kz:b:{ID}      string                  blob, expires after the TTL
//   kz:seq         counter                 seq hints, unique across instances and restarts

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "redis_router.hpp"
#include "store.hpp"

namespace kz::relay {

class RedisStore final : public Store {
 public:
  // Starts listening on the push channel; throws RedisUnavailable when Redis cannot be reached.
  RedisStore(const RedisAddress& address, std::chrono::milliseconds ttl, std::size_t budget_bytes,
             StoreListener& listener);
  ~RedisStore() override;

  [[nodiscard]] std::string_view label() const override { return "Redis"; }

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

  // Redis expires keys itself; this refreshes the view of how much memory it uses.
  void sweep() override;

 private:
  struct QueueKeys;
  Outcome<Receipt> post(const QueueKeys& keys, std::string_view auth, std::string_view ciphertext);
  Outcome<std::vector<Envelope>> fetch(const QueueKeys& keys, const TokenHash& auth, std::uint64_t after_seq);
  [[nodiscard]] AuthState auth_state(const std::string& key, const TokenHash& auth);
  std::uint64_t next_seq_hint(RedisLink& link);
  // Redis's own memory use against the budget, looked up at most once a second.
  [[nodiscard]] bool over_budget();
  void refresh_budget();
  void listen();
  void dispatch(std::string_view message);
  void announce(std::string_view kind, std::string_view id, const TokenHash& bound, const Envelope& envelope);

  RedisRouter router_;
  const std::int64_t ttl_ms_;
  const std::size_t budget_bytes_;
  StoreListener& listener_;
  // Tags what this instance publishes, so that it does not announce its own posts twice.
  const std::string origin_;
  std::atomic<bool> over_budget_{false};
  std::atomic<std::int64_t> budget_checked_ms_{0};
  std::mutex seq_mutex_;
  std::uint64_t next_seq_ = 0;
  std::uint64_t seq_end_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread listener_thread_;
};

}  // namespace kz::relay
