#pragma once
// The frames of the live channel: what a client sends, parsed and checked, and the WebSocket
// framing of what the relay sends.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "envelope.hpp"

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
// A push as one whole text frame, written straight into place:
// {"envelope":{...},"<id_name>":"<id>","type":"<type>"}, with the members in the order
// nlohmann::json gives them.
[[nodiscard]] std::string encode_push_frame(std::string_view type, std::string_view id_name, std::string_view id,
                                            const Envelope& envelope);
// The control frames the relay answers with: a pong carrying the ping's payload, and a close
// with a status code (0: none).
[[nodiscard]] std::string encode_pong_frame(std::string_view payload);
[[nodiscard]] std::string encode_close_frame(std::uint16_t code);

}  // namespace kz::relay
