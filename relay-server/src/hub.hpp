#pragma once
// Who listens to which inbox and mailbox. The store calls in for every stored item (under the
// lock of that inbox or mailbox, so pushes leave in storage order); each push is serialised and
// framed once, and the same bytes are handed to every subscriber whose token matches the bound one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "ids.hpp"
#include "store.hpp"

namespace kz::relay {

// A live channel connection as the hub sees it.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Queues one whole WebSocket frame (see encode_text_frame), shared with the other
  // subscribers; callable from any thread.
  virtual void deliver(std::shared_ptr<const std::string> frame) = 0;
  // Closes the connection, so that the client connects again and fetches what it missed.
  virtual void close_for_resync() = 0;
};

class Hub final : public StoreListener {
 public:
  using SubscriberId = std::uint64_t;
  enum class Topic { welcome, mailbox };

  [[nodiscard]] SubscriberId next_subscriber_id() { return next_id_.fetch_add(1); }

  // Adds the subscriber to the topic, or replaces its token there.
  void subscribe(Topic topic, std::string_view id, SubscriberId subscriber, std::weak_ptr<Subscriber> target,
                 const TokenHash& auth);
  void unsubscribe(Topic topic, std::string_view id, SubscriberId subscriber);

  void on_welcome(std::string_view inbox_id, const TokenHash& bound_auth, const Envelope& envelope) override;
  void on_mailbox_message(std::string_view mailbox_id, const TokenHash& bound_auth, const Envelope& envelope) override;
  void on_gap() override;

 private:
  struct Entry {
    std::weak_ptr<Subscriber> target;
    TokenHash auth;
  };
  using Listeners = std::unordered_map<SubscriberId, Entry>;
  using Topics = IdTable<Listeners>;

  Topics& topics(Topic topic) { return topic == Topic::welcome ? welcomes_ : mailboxes_; }
  // Renders the frame only when somebody receives it.
  template <typename RenderFrame>
  void publish(Topic topic, std::string_view id, const TokenHash& bound_auth, const RenderFrame& render);

  std::atomic<SubscriberId> next_id_{1};
  std::shared_mutex mutex_;
  Topics welcomes_;
  Topics mailboxes_;
};

}  // namespace kz::relay
