#pragma once
// Who listens to which inbox and mailbox. The store calls in for every stored item (under the
// lock of that inbox or mailbox, so pushes leave in storage order); each push is serialised and
// framed once, and the same bytes are handed to every subscriber whose token matches the bound one.
//
// A push is written to each idle subscriber straight from the publishing thread when it goes to
// few connections (a handover to another worker costs a thread wakeup, more than the write
// itself); a wide fan-out is handed to each worker once, as a batch of its subscribers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ids.hpp"
#include "store.hpp"
#include "workers.hpp"

namespace kz::relay {

// A live channel connection as the hub sees it.
class Subscriber {
 public:
  using Frame = std::shared_ptr<const std::string>;
  enum class Push {
    done,       // written, queued behind a write in progress, or dropped
    hand_over,  // queued; the caller has its worker call write_pushes() (or calls it there)
  };
  virtual ~Subscriber() = default;
  // Sends or queues one whole WebSocket frame (see encode_text_frame), shared with the other
  // subscribers; callable from any thread. With `write_here` an idle connection is written from
  // the calling thread.
  virtual Push push(const Frame& frame, bool write_here) = 0;
  // On the subscriber's worker, after push() answered hand_over.
  virtual void write_pushes() = 0;
  // The worker that owns the connection (Workers::kNone: none, write_pushes() may be called anywhere).
  [[nodiscard]] virtual std::size_t worker() const = 0;
  // Closes the connection, so that the client connects again and fetches what it missed.
  virtual void close_for_resync() = 0;
};

class Hub final : public StoreListener {
 public:
  using SubscriberId = std::uint64_t;
  enum class Topic { welcome, mailbox };

  // Without workers (tests, fuzzing) every push is finished on the publishing thread.
  explicit Hub(Workers* workers = nullptr) : workers_(workers) {}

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
    SubscriberId id;
    std::weak_ptr<Subscriber> target;
    TokenHash auth;
  };
  // Flat: most topics have a handful of listeners, and a push walks them all.
  using Listeners = std::vector<Entry>;
  using Topics = IdTable<Listeners>;

  Topics& topics(Topic topic) { return topic == Topic::welcome ? welcomes_ : mailboxes_; }
  // Renders the frame only when somebody receives it.
  template <typename RenderFrame>
  void publish(Topic topic, std::string_view id, const TokenHash& bound_auth, const RenderFrame& render);

  void hand_over(std::vector<std::shared_ptr<Subscriber>>& pending);

  Workers* workers_;
  std::atomic<SubscriberId> next_id_{1};
  std::shared_mutex mutex_;
  Topics welcomes_;
  Topics mailboxes_;
};

}  // namespace kz::relay
