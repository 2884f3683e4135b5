/*
 * Keeps two tables of listeners by id and turns a stored item into at most one rendered frame,
 * shared by the listeners whose token matches. publish() gathers strong references under a shared
 * lock, then renders and pushes with the lock released, while subscribe() and unsubscribe() hold
 * the lock exclusively. Subscribers that answer hand_over go through hand_over(), which sorts them
 * into one batch per worker. on_gap() also gathers first and acts after unlocking, but reaches the
 * listeners of both tables whatever their token.
 */
#include "hub.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

#include "live_frames.hpp"

namespace kz::relay {
namespace {

// Up to this many receivers a push is written from the publishing thread; beyond, the workers
// share the writes.
constexpr std::size_t kDirectWrites = 32;

}  // namespace

void Hub::subscribe(Topic topic, std::string_view id, SubscriberId subscriber, std::weak_ptr<Subscriber> target,
                    const TokenHash& auth) {
  std::unique_lock lock(mutex_);
  Topics& table = topics(topic);
  auto it = table.find(id);
  // The lookup works on the view; a key string is built only when the topic gets its first
  // listener.
  if (it == table.end()) it = table.emplace(std::string(id), Listeners{}).first;
  Listeners& listeners = it->second;
  const auto entry = std::find_if(listeners.begin(), listeners.end(), [&](const Entry& e) { return e.id == subscriber; });
  // An id appears once per topic, so subscribing again changes the token and does not make a push
  // arrive twice.
  if (entry != listeners.end()) {
    entry->target = std::move(target);
    entry->auth = auth;
  } else {
    listeners.push_back(Entry{subscriber, std::move(target), auth});
  }
}

void Hub::unsubscribe(Topic topic, std::string_view id, SubscriberId subscriber) {
  std::unique_lock lock(mutex_);
  Topics& table = topics(topic);
  const auto it = table.find(id);
  if (it == table.end()) return;
  Listeners& listeners = it->second;
  const auto entry = std::find_if(listeners.begin(), listeners.end(), [&](const Entry& e) { return e.id == subscriber; });
  if (entry == listeners.end()) return;
  *entry = std::move(listeners.back());
  // The last entry has taken the vacated place, so nothing shifts, but listeners do not keep their
  // order.
  listeners.pop_back();
  // Topics without listeners leave the table, otherwise it would grow with each id ever subscribed
  // to.
  if (listeners.empty()) {
    table.erase(it);
  } else if (listeners.capacity() > 2 * listeners.size() + 4) {
    // The slack avoids reallocating on small changes: with 4 listeners left, a capacity of 12
    // stays and 13 is given up.
    listeners.shrink_to_fit();
  }
}

template <typename RenderFrame>
void Hub::publish(Topic topic, std::string_view id, const TokenHash& bound_auth, const RenderFrame& render) {
  std::vector<std::shared_ptr<Subscriber>> receivers;
  {
    std::shared_lock lock(mutex_);
    const Topics& table = topics(topic);
    const auto it = table.find(id);
    if (it == table.end()) return;
    receivers.reserve(it->second.size());
    for (const Entry& entry : it->second) {
      if (!entry.auth.matches(bound_auth)) continue;
      if (auto target = entry.target.lock()) receivers.push_back(std::move(target));
    }
  }
  // Outside the lock: dropping the last reference to a closed connection unsubscribes it.
  if (receivers.empty()) return;
  const auto frame = std::make_shared<const std::string>(render());
  const bool direct = workers_ == nullptr || receivers.size() <= kDirectWrites;
  const std::size_t here = Workers::current();
  std::vector<std::shared_ptr<Subscriber>> pending;
  for (auto& receiver : receivers) {
    // With workers present, 32 receivers are all written from here; with 33, only those belonging
    // to the current worker are.
    const bool write_here = direct || receiver->worker() == here;
    if (receiver->push(frame, write_here) == Subscriber::Push::hand_over) pending.push_back(std::move(receiver));
  }
  if (!pending.empty()) hand_over(pending);
}

void Hub::hand_over(std::vector<std::shared_ptr<Subscriber>>& pending) {
  const std::size_t here = Workers::current();
  // Sorting makes each worker's subscribers one contiguous run, which the loop below cuts out
  // whole.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const auto& a, const auto& b) { return a->worker() < b->worker(); });
  // One handler per other worker, set going first; what is left (moved-from entries are empty)
  // is this thread's own share.
  for (auto it = pending.begin(); it != pending.end();) {
    // Read before the batch is built, because moving the run out leaves `*it` null.
    const std::size_t worker = (*it)->worker();
    const auto end = std::find_if(it, pending.end(), [&](const auto& s) { return s->worker() != worker; });
    if (workers_ != nullptr && worker != here && worker != Workers::kNone) {
      // The batch owns strong references, so its subscribers stay alive until the handler has run
      // on their worker.
      boost::asio::post(workers_->context(worker),
                        [batch = std::vector<std::shared_ptr<Subscriber>>(std::make_move_iterator(it),
                                                                          std::make_move_iterator(end))] {
                          for (const auto& subscriber : batch) subscriber->write_pushes();
                        });
    }
    it = end;
  }
  // If this is worker 1 and pending spans workers 0, 1 and 2, then 0 and 2 have been posted and
  // only 1's entries are still set.
  for (const auto& subscriber : pending) {
    if (subscriber) subscriber->write_pushes();
  }
}

void Hub::on_welcome(std::string_view inbox_id, const TokenHash& bound_auth, const Envelope& envelope) {
  publish(Topic::welcome, inbox_id, bound_auth,
          [&] { return encode_push_frame("welcome", "inbox_id", inbox_id, envelope); });
}

void Hub::on_mailbox_message(std::string_view mailbox_id, const TokenHash& bound_auth, const Envelope& envelope) {
  publish(Topic::mailbox, mailbox_id, bound_auth,
          [&] { return encode_push_frame("mailbox_message", "mailbox_id", mailbox_id, envelope); });
}

void Hub::on_gap() {
  // Keyed by subscriber id, so a connection listening to several topics is closed once.
  std::unordered_map<SubscriberId, std::shared_ptr<Subscriber>> everyone;
  {
    std::shared_lock lock(mutex_);
    for (const Topics* table : {&welcomes_, &mailboxes_}) {
      for (const auto& [id, listeners] : *table) {
        for (const Entry& entry : listeners) {
          if (auto target = entry.target.lock()) everyone.emplace(entry.id, std::move(target));
        }
      }
    }
  }
  // Runs unlocked, since a close that led to unsubscribe() would otherwise wait for the lock this
  // thread holds.
  for (const auto& [id, subscriber] : everyone) subscriber->close_for_resync();
}

}  // namespace kz::relay
