#include "vez_crypto_core/codec.hpp"

#include <sodium.h>

namespace vez_crypto_core {

void base64_encode_append(ByteView bytes, std::string& out) {
  const std::size_t start = out.size();
  const std::size_t encoded = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(start + encoded);
  sodium_bin2base64(out.data() + start, encoded, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
}

std::string base64_encode(ByteView bytes) {
  std::string text;
  base64_encode_append(bytes, text);
  return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No ignore set and no end pointer: every character must be consumed, and libsodium rejects
  // missing padding and non-zero trailing bits.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    sodium_memzero(bytes.data(), bytes.size());
    return std::nullopt;
  }
  bytes.resize(length);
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
