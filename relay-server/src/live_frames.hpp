#pragma once
// The frames of the live channel: what a client sends, parsed and checked, and the WebSocket
// framing of what the relay sends.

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

using ClientFrame =
    std::variant<PingFrame, SubscribeWelcomeFrame, SubscribeMailboxFrame, UnsubscribeMailboxFrame, InvalidFrame>;

[[nodiscard]] ClientFrame parse_client_frame(std::string_view text);

// `payload` as one whole WebSocket text frame from the server: final, unmasked, with the
// 2-10 byte header. A push is framed once and the same bytes go to every subscriber.
[[nodiscard]] std::string encode_text_frame(std::string_view payload);

}  // namespace kz::relay
