#include "utf8_text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::detail {
namespace {

struct Scan {
  std::size_t length;  // of the sequence, or of the maximal ill-formed prefix (at least 1)
  bool valid;
};

// The sequence at bytes[i] (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
Scan scan(ByteView bytes, std::size_t i) {
  const std::uint8_t lead = bytes[i];
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  // Some leads narrow this range: e0 and f0 raise the lower limit against overlong forms, ed and
  // f4 cut the upper one against surrogates and values above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xbf;  // range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A truncated f0 9f 98 gives length 3 and so one replacement character; e0 80 gives length 1,
    // and 80 is then scanned afresh.
    if (i + k >= bytes.size()) return {k, false};
    const std::uint8_t byte = bytes[i + k];
    if (k == 1 ? (byte < low || byte > high) : (byte & 0xc0) != 0x80) return {k, false};
  }
  return {length, true};
}

// Offset of the first ill-formed sequence, if any.
std::optional<std::size_t> first_invalid(ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] < 0x80) {  // runs of ASCII, the bulk of most texts, a byte test each
      ++i;
      continue;
    }
    const Scan sequence = scan(bytes, i);
    if (!sequence.valid) return i;
    i += sequence.length;
  }
  return std::nullopt;
}

}  // namespace

bool is_utf8(ByteView bytes) { return !first_invalid(bytes); }

std::string utf8_text(ByteView bytes) {
  if (const auto at = first_invalid(bytes)) throw FormatError("invalid utf-8 sequence at byte " + std::to_string(*at));
  return {bytes.begin(), bytes.end()};
}

std::string utf8_lossy_text(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Scan sequence = scan(bytes, i);
    if (sequence.valid) {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), sequence.length);
    } else {
      text.append("\xEF\xBF\xBD");  // U+FFFD
    }
    i += sequence.length;
  }
  return text;
}

}  // namespace vez_crypto_core::detail
