/*
 * Keeps, per topic and id, a table of weakly held subscribers with their tokens, and fans each
 * stored item out to those whose token matches. Changes to the tables take the mutex exclusively,
 * while pushes share it. Pushes and gap handling first collect strong references under the lock
 * and call the subscribers only after it is released.
 */
#include "hub.hpp"

#include <mutex>
#include <vector>

#include "live_frames.hpp"

namespace kz::relay {

void Hub::subscribe(Topic topic, std::string_view id, SubscriberId subscriber, std::weak_ptr<Subscriber> target,
                    const TokenHash& auth) {
  std::unique_lock lock(mutex_);
  Topics& table = topics(topic);
  auto it = table.find(id);
  // The key string is built only for the first listener of an id.
  if (it == table.end()) it = table.emplace(std::string(id), Listeners{}).first;
  it->second.insert_or_assign(subscriber, Entry{std::move(target), auth});
}

void Hub::unsubscribe(Topic topic, std::string_view id, SubscriberId subscriber) {
  std::unique_lock lock(mutex_);
  Topics& table = topics(topic);
  const auto it = table.find(id);
  if (it == table.end()) return;
  it->second.erase(subscriber);
  // Dropping the empty entry keeps ids that nobody listens to from piling up.
  if (it->second.empty()) table.erase(it);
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
    for (const auto& [subscriber, entry] : it->second) {
      if (!entry.auth.matches(bound_auth)) continue;
      // A subscriber that is already gone yields null and is skipped; its entry stays until
      // unsubscribe.
      if (auto target = entry.target.lock()) receivers.push_back(std::move(target));
    }
  }
  // Outside the lock: dropping the last reference to a closed connection unsubscribes it.
  if (receivers.empty()) return;
  const auto frame = std::make_shared<const std::string>(encode_text_frame(render().dump()));
  for (const auto& receiver : receivers) receiver->deliver(frame);
}

void Hub::on_welcome(std::string_view inbox_id, const TokenHash& bound_auth, const Envelope& envelope) {
  publish(Topic::welcome, inbox_id, bound_auth, [&] {
    return nlohmann::json{{"type", "welcome"}, {"inbox_id", inbox_id}, {"envelope", to_json(envelope)}};
  });
}

void Hub::on_mailbox_message(std::string_view mailbox_id, const TokenHash& bound_auth, const Envelope& envelope) {
  publish(Topic::mailbox, mailbox_id, bound_auth, [&] {
    return nlohmann::json{{"type", "mailbox_message"}, {"mailbox_id", mailbox_id}, {"envelope", to_json(envelope)}};
  });
}

void Hub::on_gap() {
  // Keyed by subscriber, so a connection listening to three mailboxes is closed once. Declared
  // outside the lock's scope because releasing a last reference can call unsubscribe, which needs
  // the mutex.
  std::unordered_map<SubscriberId, std::shared_ptr<Subscriber>> everyone;
  {
    std::shared_lock lock(mutex_);
    for (const Topics* table : {&welcomes_, &mailboxes_}) {
      for (const auto& [id, listeners] : *table) {
        for (const auto& [subscriber, entry] : listeners) {
          if (auto target = entry.target.lock()) everyone.emplace(subscriber, std::move(target));
        }
      }
    }
  }
  for (const auto& [id, subscriber] : everyone) subscriber->close_for_resync();
}

}  // namespace kz::relay
