#pragma once
// Bucket padding followed by XChaCha20-Poly1305 with empty associated data: the one sealing
// scheme shared by vaults, invite payloads and files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::detail {

inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 24;
inline constexpr std::size_t kAeadTagBytes = 16;

using AeadKey = std::span<const std::uint8_t, kAeadKeyBytes>;
using AeadNonce = std::span<const std::uint8_t, kAeadNonceBytes>;

// Padded plaintext sealed, tag appended; nullopt when the cipher refuses.
[[nodiscard]] std::optional<Bytes> seal_padded(AeadKey key, AeadNonce nonce, ByteView plaintext);

// Verifies and decrypts in place, then strips the padding. nullopt when the tag does not match;
// malformed padding behind a valid tag throws InvalidPadding.
[[nodiscard]] std::optional<Bytes> open_padded(AeadKey key, AeadNonce nonce, Bytes ciphertext);

}  // namespace vez_crypto_core::detail
