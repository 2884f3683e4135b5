#pragma once
// The few libsodium services the core shares: start-up, secure random bytes and SHA-256.

#include <array>
#include <cstdint>
#include <span>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::detail {

// sodium_init once (it also picks the fastest Argon2/ChaCha20 code for this CPU).
void ensure_sodium();

void random_fill(std::span<std::uint8_t> out);

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;
[[nodiscard]] Sha256Digest sha256(ByteView bytes);

}  // namespace vez_crypto_core::detail
