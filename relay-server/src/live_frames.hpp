#pragma once
// The frames a client sends over the live channel, parsed and checked.

#include <string>
#include <string_view>
#include <variant>

namespace kz::relay {

struct PingFrame {};
struct SubscribeWelcomeFrame {
  std::string inbox_id;
  std::string auth;
};
struct SubscribeMailboxFrame {
  std::string mailbox_id;
  std::string auth;
};
struct UnsubscribeMailboxFrame {
  std::string mailbox_id;
};
// Anything else; `reason` is a short text for the error reply.
struct InvalidFrame {
  std::string reason;
};

using ClientFrame = std::variant<PingFrame, SubscribeWelcomeFrame, SubscribeMailboxFrame,
                                 UnsubscribeMailboxFrame, InvalidFrame>;

[[nodiscard]] ClientFrame parse_client_frame(std::string_view text);

}  // namespace kz::relay
