#pragma once
// The libsodium runtime every part of the core shares: start-up, the secure random source and
// SHA-256. libsodium itself stays behind this interface.

#include <array>
#include <cstdint>
#include <span>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core {

// sodium_init once (it also picks the fastest Argon2/ChaCha20 code for this CPU).
void ensure_sodium();

void random_fill(std::span<std::uint8_t> out);
[[nodiscard]] Bytes random_bytes(std::size_t n);

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;
[[nodiscard]] Sha256Digest sha256(ByteView bytes);

}  // namespace vez_crypto_core
