#include "frame_reader.hpp"

#include <algorithm>

namespace kz::relay {
namespace {

using namespace opcode;

constexpr std::uint8_t kControlBit = 0x8;
constexpr std::size_t kMaxControlPayload = 125;
constexpr std::size_t kMaskBytes = 4;

FrameReader::Event failure(std::uint16_t code) { return {FrameReader::Kind::failure, {}, code}; }

std::uint64_t big_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// `offset` is where `bytes` start within the frame's payload: the key turns every 4 bytes.
void unmask(std::span<char> bytes, const unsigned char* key, std::uint64_t offset) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ key[(offset + i) & 3]);
  }
}

// Moves up to `want` bytes from the front of `input` to the end of `header`.
void take_header(std::span<char>& input, unsigned char* header, std::uint8_t& have, std::size_t want) {
  const std::size_t count = std::min(want - have, input.size());
  std::copy_n(input.begin(), count, header + have);
  have = static_cast<std::uint8_t>(have + count);
  input = input.subspan(count);
}

std::string_view view(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

bool is_valid_close_code(std::uint16_t code) {
  // 1004-1006 and 1015 are reserved for reporting and never sent; 1016-2999 are unassigned.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and points beyond Unicode are all invalid.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::size_t FrameReader::header_size() const {
  const unsigned length7 = header_[1] & 0x7F;
  const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  return 2 + extended + kMaskBytes;
}

bool FrameReader::check_first_bytes(Event& fault) {
  final_ = (header_[0] & 0x80) != 0;
  opcode_ = header_[0] & 0x0F;
  const unsigned length7 = header_[1] & 0x7F;
  // No extension is ever negotiated, so every RSV bit must be clear; clients always mask.
  bool valid = (header_[0] & 0x70) == 0 && (header_[1] & 0x80) != 0;
  switch (opcode_) {
    case kContinuation: valid = valid && in_message_; break;
    case kText:
    case kBinary: valid = valid && !in_message_; break;
    case kClose:
    case kPing:
    case kPong: valid = valid && final_ && length7 <= kMaxControlPayload; break;
    default: valid = false;
  }
  if (!valid) fault = failure(close_code::kProtocolError);
  return valid;
}

bool FrameReader::check_length(Event& fault) {
  const unsigned length7 = header_[1] & 0x7F;
  std::uint64_t length = length7;
  // Only the shortest form of a length is accepted, and a 64-bit one has its top bit clear.
  if (length7 == 126) {
    length = big_endian(header_ + 2, 2);
    if (length < 126) return fault = failure(close_code::kProtocolError), false;
  } else if (length7 == 127) {
    length = big_endian(header_ + 2, 8);
    if (length >> 63 != 0 || length <= 0xFFFF) return fault = failure(close_code::kProtocolError), false;
  }
  frame_length_ = frame_left_ = length;
  if ((opcode_ & kControlBit) != 0) return true;
  if (opcode_ != kContinuation) {
    in_message_ = true;
    message_text_ = opcode_ == kText;
    message_length_ = 0;
  }
  if (length > max_message_ - message_length_) return fault = failure(close_code::kTooBig), false;
  message_length_ += length;
  return true;
}

FrameReader::Event FrameReader::finish_control(std::string_view payload) {
  if (opcode_ == kPing) return {Kind::ping, payload};
  // A close frame: nothing, or a status code and a UTF-8 reason.
  if (payload.empty()) return {Kind::close, {}, 0};
  if (payload.size() == 1) return failure(close_code::kProtocolError);
  const auto code = static_cast<std::uint16_t>(big_endian(reinterpret_cast<const unsigned char*>(payload.data()), 2));
  if (!is_valid_close_code(code)) return failure(close_code::kProtocolError);
  const std::string_view reason = payload.substr(2);
  if (!is_valid_utf8(reason)) return failure(close_code::kInvalidPayload);
  return {Kind::close, reason, code};
}

FrameReader::Event FrameReader::finish_message(std::string_view payload) {
  in_message_ = false;
  message_length_ = 0;
  if (!message_text_) return {Kind::binary, {}};
  if (!is_valid_utf8(payload)) return failure(close_code::kInvalidPayload);
  return {Kind::text, payload};
}

FrameReader::Event FrameReader::next(std::span<char>& input) {
  // Most channels sit idle between short messages: hold no buffer meanwhile.
  if (release_ == Held::message) std::string().swap(message_);
  if (release_ == Held::control) std::string().swap(control_);
  release_ = Held::none;
  for (;;) {
    if (!in_payload_) {
      Event fault;
      if (header_have_ < 2) {
        take_header(input, header_, header_have_, 2);
        if (header_have_ < 2) return {};
        if (!check_first_bytes(fault)) return fault;
      }
      take_header(input, header_, header_have_, header_size());
      if (header_have_ < header_size()) return {};
      if (!check_length(fault)) return fault;
      in_payload_ = true;
    }

    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(frame_left_, input.size()));
    const std::span<char> chunk = input.first(take);
    unmask(chunk, header_ + header_size() - kMaskBytes, frame_length_ - frame_left_);
    input = input.subspan(take);
    frame_left_ -= take;
    // The whole payload came in this one piece: it can be handed out where it lies.
    const bool whole = take == frame_length_;
    const bool control = (opcode_ & kControlBit) != 0;
    // Binary payload is counted but not kept: the channel only answers that it is unwanted.
    const bool keep = control || message_text_;
    std::string& kept = control ? control_ : message_;
    if (keep && !whole) kept.append(chunk.data(), chunk.size());
    if (frame_left_ > 0) return {};

    in_payload_ = false;
    header_have_ = 0;
    if (control) {
      if (opcode_ == kPong) {
        control_.clear();
        continue;
      }
      if (!whole) release_ = Held::control;
      return finish_control(whole ? view(chunk) : std::string_view(control_));
    }
    if (!final_) {
      if (keep && whole) message_.append(chunk.data(), chunk.size());
      continue;
    }
    // A message in one frame that arrived at once is the usual case: no copy at all.
    if (whole && message_.empty() && message_length_ == frame_length_) return finish_message(view(chunk));
    if (keep && whole) message_.append(chunk.data(), chunk.size());
    release_ = Held::message;
    return finish_message(message_);
  }
}

}  // namespace kz::relay
