/*
 * Checks ids and tokens by length and control bytes, hashes ids for the tables and makes random
 * ids, using libsodium for the key, the hash and the randomness.
 */
#include "ids.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <sodium.h>

#include "limits.hpp"

namespace kz::relay {
namespace {

bool is_control(char c) noexcept {
  // With a signed char, bytes from 0x80 up would be negative and count as control characters; the
  // cast lets UTF-8 text pass.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool is_bounded_text(std::string_view text, std::size_t max_bytes) noexcept {
  return !text.empty() && text.size() <= max_bytes && std::none_of(text.begin(), text.end(), is_control);
}

}  // namespace

std::size_t IdHash::operator()(std::string_view id) const noexcept {
  // Made once, on first use, and then fixed: a changed key would make stored entries unfindable.
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
  }();
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(id.data()), id.size(), key.data());
  std::size_t hash = 0;
  std::memcpy(&hash, out.data(), sizeof hash);
  return hash;
}

std::string random_hex_id() {
  std::array<unsigned char, 16> raw{};
  randombytes_buf(raw.data(), raw.size());
  // 16 bytes give 32 digits, plus one place for the terminating NUL that sodium_bin2hex writes and
  // pop_back removes.
  std::string hex(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

bool is_valid_id(std::string_view id) noexcept { return is_bounded_text(id, limits::kMaxIdBytes); }

bool is_valid_token(std::string_view token) noexcept { return is_bounded_text(token, limits::kMaxTokenBytes); }

}  // namespace kz::relay
