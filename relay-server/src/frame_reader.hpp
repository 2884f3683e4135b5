#pragma once
// The server's side of WebSocket framing for the frames a client sends (RFC 6455): whatever the
// socket delivers is fed in as it comes, and whole messages and control frames come out.
// It holds no buffer of its own while the client sends nothing, so an idle channel costs a few
// dozen bytes here. Everything is checked strictly; the first fault ends the stream with the
// close code to send.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kz::relay {

// The frame types of RFC 6455; 0x8 and above are control frames.
namespace opcode {
inline constexpr std::uint8_t kContinuation = 0x0;
inline constexpr std::uint8_t kText = 0x1;
inline constexpr std::uint8_t kBinary = 0x2;
inline constexpr std::uint8_t kClose = 0x8;
inline constexpr std::uint8_t kPing = 0x9;
inline constexpr std::uint8_t kPong = 0xA;
}  // namespace opcode

namespace close_code {
inline constexpr std::uint16_t kNormal = 1000;
inline constexpr std::uint16_t kGoingAway = 1001;
inline constexpr std::uint16_t kProtocolError = 1002;
inline constexpr std::uint16_t kInvalidPayload = 1007;
inline constexpr std::uint16_t kTooBig = 1009;
}  // namespace close_code

// A status code a peer may put in its close frame.
[[nodiscard]] bool is_valid_close_code(std::uint16_t code);
[[nodiscard]] bool is_valid_utf8(std::string_view text);

class FrameReader {
 public:
  enum class Kind {
    need_more,  // `input` is used up; call again with the next bytes
    text,       // `payload` is the whole message, valid UTF-8
    binary,     // a whole binary message; its bytes are not kept, `payload` is empty
    ping,       // `payload` is the ping's, to be sent back in a pong
    close,      // the client closes; `code` is its status (0: it gave none)
    failure,    // the stream is broken; close with `code`
  };
  struct Event {
    Kind kind = Kind::need_more;
    std::string_view payload;
    std::uint16_t code = 0;
  };

  // A data message longer than `max_message` bytes, counted across its fragments, is refused
  // before any of it is kept.
  explicit FrameReader(std::size_t max_message) : max_message_(max_message) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Reads from the front of `input` and drops what it has read. Payload bytes are unmasked in
  // place. `payload` stays valid until the next call; after close or failure, call no more.
  [[nodiscard]] Event next(std::span<char>& input);

 private:
  // Returns the failure event when the header in `header_` is not acceptable.
  [[nodiscard]] bool check_first_bytes(Event& failure);
  [[nodiscard]] bool check_length(Event& failure);
  [[nodiscard]] Event finish_control(std::string_view payload);
  [[nodiscard]] Event finish_message(std::string_view payload);
  [[nodiscard]] std::size_t header_size() const;

  const std::size_t max_message_;
  // The frame header as it arrives: 2 bytes, up to 8 of length, 4 of mask.
  unsigned char header_[14]{};
  std::uint8_t header_have_ = 0;
  bool in_payload_ = false;
  std::uint8_t opcode_ = 0;
  bool final_ = false;
  std::uint64_t frame_length_ = 0;
  std::uint64_t frame_left_ = 0;
  // The data message being read: started by a text or binary frame, continued until a final frame.
  bool in_message_ = false;
  bool message_text_ = false;
  std::uint64_t message_length_ = 0;
  // Payload that arrived in more than one piece; text and control frames only.
  std::string message_;
  std::string control_;
  // Which of the two held the last event's payload; it is emptied on the next call.
  enum class Held : std::uint8_t { none, message, control };
  Held release_ = Held::none;
};

}  // namespace kz::relay
