/*
 * Parses client JSON into typed frames and builds the bytes of outgoing WebSocket frames. Parsing
 * reports bad input as an InvalidFrame instead of throwing, so a caller has one variant to
 * dispatch on. The three encoders share one framing routine and differ in opcode and payload.
 */
#include "live_frames.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "frame_reader.hpp"
#include "ids.hpp"

namespace kz::relay {
namespace {

using nlohmann::json;

// A member of another JSON type counts as absent, so callers have one failure case to handle.
std::optional<std::string> string_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One final (FIN), unmasked frame.
std::string encode_frame(std::uint8_t opcode, std::string_view payload) {
  constexpr unsigned char kFinal = 0x80;
  const std::size_t size = payload.size();
  std::string frame;
  frame.reserve(size + 10);
  frame.push_back(static_cast<char>(kFinal | opcode));
  // The shortest length form, as the protocol requires.
  std::size_t length_bytes = 0;
  // Up to 125 the length fits in the second byte; 126 and 127 announce a 2 or 8 byte length,
  // highest byte first. A payload of 300 bytes gives 126, then 300 >> 8 = 1 and 300 & 0xFF = 44.
  if (size < 126) {
    frame.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(126));
    length_bytes = 2;
  } else {
    frame.push_back(static_cast<char>(127));
    length_bytes = 8;
  }
  for (std::size_t i = length_bytes; i > 0; --i) {
    frame.push_back(static_cast<char>((size >> (8 * (i - 1))) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

}  // namespace

ClientFrame parse_client_frame(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next check.
  const json frame = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!frame.is_object()) return InvalidFrame{"invalid JSON frame"};
  const std::optional<std::string> op = string_member(frame, "op");
  if (!op) return InvalidFrame{"missing op"};
  if (*op == "ping") return PingFrame{};
  // Unsubscribing needs no token, so this op is handled before the part that demands one.
  if (*op == "unsubscribe_mailbox") {
    std::optional<std::string> mailbox_id = string_member(frame, "mailbox_id");
    if (!mailbox_id || !is_valid_id(*mailbox_id)) return InvalidFrame{"invalid mailbox_id"};
    return UnsubscribeMailboxFrame{std::move(*mailbox_id)};
  }
  if (*op != "subscribe_welcome" && *op != "subscribe_mailbox") return InvalidFrame{"unknown op"};

  const bool welcome = *op == "subscribe_welcome";
  const char* id_name = welcome ? "inbox_id" : "mailbox_id";
  std::optional<std::string> id = string_member(frame, id_name);
  if (!id || !is_valid_id(*id)) return InvalidFrame{std::string("invalid ") + id_name};
  std::optional<std::string> auth = string_member(frame, "auth");
  if (!auth || !is_valid_token(*auth)) return InvalidFrame{"invalid auth"};
  if (welcome) return SubscribeWelcomeFrame{std::move(*id), std::move(*auth)};
  return SubscribeMailboxFrame{std::move(*id), std::move(*auth)};
}

std::string encode_text_frame(std::string_view payload) { return encode_frame(opcode::kText, payload); }

// WebSocket limits control payloads to 125 bytes; that is not checked here, so the caller must
// keep to it.
std::string encode_pong_frame(std::string_view payload) { return encode_frame(opcode::kPong, payload); }

std::string encode_close_frame(std::uint16_t code) {
  // The status goes out high byte first: 1000 becomes 0x03, 0xE8. The array is a named local
  // because the view below points into it.
  const std::array<char, 2> status{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return encode_frame(opcode::kClose, code == 0 ? std::string_view() : std::string_view(status.data(), status.size()));
}

}  // namespace kz::relay
