/*
 * Converts between WebSocket payloads and the relay's own types in both directions. Incoming text
 * passes a depth check, a JSON parse and then field checks, and comes out as one variant
 * alternative, with every refusal expressed as an InvalidFrame rather than an exception. Outgoing
 * frames share one header writer; pushes skip the JSON library and are written directly after a
 * header whose length is computed beforehand.
 */
#include "live_frames.hpp"

#include <array>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "frame_reader.hpp"
#include "ids.hpp"
#include "json_text.hpp"
#include "limits.hpp"

namespace kz::relay {
namespace {

using nlohmann::json;

// A missing member and one of another type look the same to the caller, which refuses both with
// one message.
std::optional<std::string> string_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The header of one final (FIN), unmasked frame.
void append_frame_header(std::string& frame, std::uint8_t opcode, std::size_t size) {
  constexpr unsigned char kFinal = 0x80;
  frame.push_back(static_cast<char>(kFinal | opcode));
  // The shortest length form, as the protocol requires.
  std::size_t length_bytes = 0;
  if (size < 126) {
    frame.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(126));
    length_bytes = 2;
  } else {
    frame.push_back(static_cast<char>(127));
    length_bytes = 8;
  }
  // Writes the extended length with its highest byte first: 300 is 0x012C, so the header continues
  // after 126 with 0x01 and 0x2C. Sizes below 126 skip the loop.
  for (std::size_t i = length_bytes; i > 0; --i) {
    frame.push_back(static_cast<char>((size >> (8 * (i - 1))) & 0xFF));
  }
}

std::string encode_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  // Ten bytes is the longest header: two fixed ones and eight of extended length.
  frame.reserve(payload.size() + 10);
  append_frame_header(frame, opcode, payload.size());
  frame.append(payload);
  return frame;
}

// The view points into `scratch`, which must outlive it. 24 characters are enough for any 64-bit
// integer, as the longest takes 20.
template <typename Number>
std::string_view digits(Number value, std::array<char, 24>& scratch) {
  const auto end = std::to_chars(scratch.data(), scratch.data() + scratch.size(), value).ptr;
  return {scratch.data(), static_cast<std::size_t>(end - scratch.data())};
}

}  // namespace

ClientFrame parse_client_frame(std::string_view text) {
  // Must come before the parse, so that text nested past the limit never reaches the parser.
  if (!json_depth_within(text, limits::kMaxJsonDepth)) return InvalidFrame{"invalid JSON"};
  // Without exceptions, malformed text yields a discarded value. That is not an object either, so
  // the next check catches it.
  const json frame = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!frame.is_object()) return InvalidFrame{"invalid JSON frame"};
  const std::optional<std::string> op = string_member(frame, "op");
  if (!op) return InvalidFrame{"missing op"};
  if (*op == "ping") return PingFrame{};
  // Handled before the subscribe ops because it carries no auth.
  if (*op == "unsubscribe_mailbox") {
    std::optional<std::string> mailbox_id = string_member(frame, "mailbox_id");
    if (!mailbox_id || !is_valid_id(*mailbox_id)) return InvalidFrame{"invalid mailbox_id"};
    return UnsubscribeMailboxFrame{std::move(*mailbox_id)};
  }
  // Only the two subscribe ops get past this line, which is why a single bool can tell them apart
  // below.
  if (*op != "subscribe_welcome" && *op != "subscribe_mailbox") return InvalidFrame{"unknown op"};

  const bool welcome = *op == "subscribe_welcome";
  const char* id_name = welcome ? "inbox_id" : "mailbox_id";
  std::optional<std::string> id = string_member(frame, id_name);
  if (!id || !is_valid_id(*id)) return InvalidFrame{std::string("invalid ") + id_name};
  std::optional<std::string> auth = string_member(frame, "auth");
  // Checks the form of the token only; LiveChannel asks the store whether it fits the id.
  if (!auth || !is_valid_token(*auth)) return InvalidFrame{"invalid auth"};
  if (welcome) return SubscribeWelcomeFrame{std::move(*id), std::move(*auth)};
  return SubscribeMailboxFrame{std::move(*id), std::move(*auth)};
}

std::string encode_text_frame(std::string_view payload) { return encode_frame(opcode::kText, payload); }

std::string encode_pong_frame(std::string_view payload) { return encode_frame(opcode::kPong, payload); }

std::string encode_close_frame(std::uint16_t code) {
  // High byte first: 1000 is 0x03E8 and goes out as 0x03, 0xE8. Code 0 sends an empty payload
  // instead of two zero bytes.
  const std::array<char, 2> status{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return encode_frame(opcode::kClose, code == 0 ? std::string_view() : std::string_view(status.data(), status.size()));
}

}  // namespace kz::relay

namespace kz::relay {

std::string encode_push_frame(std::string_view type, std::string_view id_name, std::string_view id,
                              const Envelope& envelope) {
  std::array<char, 24> seq_scratch{};
  std::array<char, 24> time_scratch{};
  const std::string_view seq = digits(envelope.seq, seq_scratch);
  const std::string_view time = digits(envelope.timestamp_ms, time_scratch);
  constexpr std::string_view kOpen = R"({"envelope":{"ciphertext":)";
  constexpr std::string_view kSeq = R"(,"seq":)";
  constexpr std::string_view kTime = R"(,"timestamp_ms":)";
  constexpr std::string_view kType = R"(,"type":)";
  // The header precedes the payload, so the length must be known before anything is written. It
  // has to match the appends below byte for byte, or the client would look for the next frame in
  // the wrong place. The bare 2 counts "},", and the 1s count the colon and the closing brace.
  // Both JSON string helpers must count the quotes, since none are added here.
  const std::size_t size = kOpen.size() + json_string_size(envelope.ciphertext) + kSeq.size() + seq.size() +
                           kTime.size() + time.size() + 2 + json_string_size(id_name) + 1 + json_string_size(id) +
                           kType.size() + json_string_size(type) + 1;
  std::string frame;
  frame.reserve(size + 10);
  append_frame_header(frame, opcode::kText, size);
  frame.append(kOpen);
  append_json_string(frame, envelope.ciphertext);
  frame.append(kSeq).append(seq).append(kTime).append(time).append("},");
  append_json_string(frame, id_name);
  frame.push_back(':');
  append_json_string(frame, id);
  frame.append(kType);
  append_json_string(frame, type);
  frame.push_back('}');
  return frame;
}

}  // namespace kz::relay
