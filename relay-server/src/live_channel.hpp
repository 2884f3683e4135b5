#pragma once
// What one live channel connection does with the frames it receives, apart from the socket:
// it keeps the connection's subscriptions in the hub and answers every frame.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub.hpp"
#include "live_frames.hpp"
#include "store.hpp"

namespace kz::relay {

class LiveChannel {
 public:
  LiveChannel(Store& store, Hub& hub, std::weak_ptr<Subscriber> self);
  ~LiveChannel();
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;

  // Handles one text frame and answers with the reply frame.
  [[nodiscard]] std::string handle(std::string_view text);

 private:
  std::string on(const PingFrame& frame);
  std::string on(const SubscribeWelcomeFrame& frame);
  std::string on(const SubscribeMailboxFrame& frame);
  std::string on(const UnsubscribeMailboxFrame& frame);
  std::string on(const InvalidFrame& frame);

  Store& store_;
  Hub& hub_;
  std::weak_ptr<Subscriber> self_;
  const Hub::SubscriberId id_;
  std::optional<std::string> welcome_inbox_;
  // Sorted; a set's buckets would cost more than the names for the few most channels hold.
  std::vector<std::string> mailboxes_;
};

}  // namespace kz::relay
