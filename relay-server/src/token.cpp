/*
 * Reduces a token to its SHA-256 digest, or adopts a stored digest, so that two can be compared by
 * content.
 */
#include "token.hpp"

#include <sodium.h>

#include <algorithm>

namespace kz::relay {

TokenHash TokenHash::of(std::string_view token) {
  TokenHash hash;
  crypto_hash_sha256(hash.digest_.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return hash;
}

std::optional<TokenHash> TokenHash::from_bytes(std::string_view bytes) {
  // The copy below has no bound of its own, so a longer input would overrun digest_.
  if (bytes.size() != kBytes) return std::nullopt;
  TokenHash hash;
  std::copy(bytes.begin(), bytes.end(), hash.digest_.begin());
  return hash;
}

bool TokenHash::matches(const TokenHash& other) const noexcept {
  return sodium_memcmp(digest_.data(), other.digest_.data(), kBytes) == 0;
}

}  // namespace kz::relay
