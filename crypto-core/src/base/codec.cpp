#include "vez_crypto_core/codec.hpp"

#include <sodium.h>

namespace vez_crypto_core {

namespace {

// Branch-free base64 digit arithmetic, as libsodium's own codec, but a whole group of 3 bytes /
// 4 characters at a time: keys and other secrets pass through here, so no table lookup or branch
// depends on a byte's value. Comparisons become masks through the sign of a difference (an int
// shifted right by 8 is -1 for a negative difference below 256, else 0).

// The character for a 6-bit value.
char base64_digit(int v) {
  int offset = 'A';
  offset += ((25 - v) >> 8) & 6;   // 26..51: 'a' - 26
  offset -= ((51 - v) >> 8) & 75;  // 52..61: '0' - 52
  offset -= ((61 - v) >> 8) & 15;  // 62: '+' - 62
  offset += ((62 - v) >> 8) & 3;   // 63: '/' - 63
  return static_cast<char>(v + offset);
}

// The 6-bit value of a character, or -1 for a character outside the alphabet ("=" included).
int base64_value(unsigned char c) {
  const int x = c;
  int v = -1;
  v += (((0x40 - x) & (x - 0x5b)) >> 8) & (x - 64);  // 'A'..'Z'
  v += (((0x60 - x) & (x - 0x7b)) >> 8) & (x - 70);  // 'a'..'z'
  v += (((0x2f - x) & (x - 0x3a)) >> 8) & (x + 5);   // '0'..'9'
  v += (((0x2a - x) & (x - 0x2c)) >> 8) & 63;        // '+'
  v += (((0x2e - x) & (x - 0x30)) >> 8) & 64;        // '/'
  return v;
}

}  // namespace

void base64_encode_append(ByteView bytes, std::string& out) {
  std::size_t o = out.size();
  out.resize(o + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out[o++] = base64_digit(static_cast<int>((group >> shift) & 63));
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned group = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0U);
    out[o++] = base64_digit(static_cast<int>(group >> 18));
    out[o++] = base64_digit(static_cast<int>((group >> 12) & 63));
    out[o++] = rest == 2 ? base64_digit(static_cast<int>((group >> 6) & 63)) : '=';
    out[o++] = '=';
  }
}

std::string base64_encode(ByteView bytes) {
  std::string text;
  base64_encode_append(bytes, text);
  return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  // Padding is required, so whole groups of four; "=" is only ever the last one or two characters
  // (anywhere else it is outside the alphabet), and the bits it leaves over must be zero.
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  Bytes bytes(text.size() / 4 * 3 - padding);
  int invalid = 0;  // any -1 value sets every bit
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t digits = last ? 4 - padding : 4;
    unsigned group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k < digits ? base64_value(static_cast<unsigned char>(text[i + k])) : 0;
      invalid |= v;
      group = (group << 6) | (static_cast<unsigned>(v) & 63);
    }
    const std::size_t produced = digits - 1;  // 3, 2 or 1 bytes
    for (std::size_t k = 0; k < produced; ++k) bytes[o++] = static_cast<std::uint8_t>(group >> (16 - 8 * k));
    invalid |= -static_cast<int>((group & ((1U << (8 * (3 - produced))) - 1)) != 0);  // leftover bits
  }
  if (invalid < 0) {
    sodium_memzero(bytes.data(), bytes.size());
    return std::nullopt;
  }
  return bytes;
}

namespace {

// Branch-free digit arithmetic (as libsodium's bin2hex): hex texts here are often keys.
// letter_base + n is the digit for n >= 10; below 10 the mask pulls it down into '0'..'9'.
std::string hex_with(ByteView bytes, unsigned letter_base, unsigned digit_mask) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (unsigned half = 0; half < 2; ++half) {
      const unsigned n = half == 0 ? bytes[i] >> 4 : bytes[i] & 0x0fU;
      text[2 * i + half] = static_cast<char>(letter_base + n + (((n - 10U) >> 8) & digit_mask));
    }
  }
  return text;
}

}  // namespace

std::string hex_encode(ByteView bytes) { return hex_with(bytes, 87U, ~38U); }

std::string hex_encode_upper(ByteView bytes) { return hex_with(bytes, 55U, ~6U); }

std::optional<Bytes> hex_decode(std::string_view text) {
  Bytes bytes(text.size() / 2);
  std::size_t length = 0;
  // Odd length and non-hex characters both fail when no end pointer is given.
  if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0) {
    sodium_memzero(bytes.data(), bytes.size());
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace vez_crypto_core
