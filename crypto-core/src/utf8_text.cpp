#include "utf8_text.hpp"

#include <cstddef>
#include <cstdint>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::detail {
namespace {

// Length of the well-formed sequence at bytes[i] (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0.
std::size_t sequence_length(const Bytes& bytes, std::size_t i) {
  const std::uint8_t lead = bytes[i];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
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
    return 0;
  }
  if (bytes.size() - i < length) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((bytes[i + k] & 0xc0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string utf8_text(const Bytes& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length(bytes, i);
    if (length == 0) throw FormatError("invalid utf-8 sequence at byte " + std::to_string(i));
    i += length;
  }
  return {bytes.begin(), bytes.end()};
}

}  // namespace vez_crypto_core::detail
