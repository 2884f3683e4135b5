#pragma once
// Bucket padding: plaintext, one 0x80 byte, then zeros up to the smallest of 512, 1024, …,
// 65536 bytes that is larger than the plaintext, beyond that up to the next multiple of 65536.
// Every plaintext the core encrypts is padded first, so a ciphertext shows only its bucket.

#include <cstddef>
#include <cstdint>
#include <span>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::padding {

inline constexpr std::size_t kSmallestBucket = 512;
inline constexpr std::size_t kLargeStep = 65536;
inline constexpr std::uint8_t kMarker = 0x80;

// Always at least length + 1.
[[nodiscard]] std::size_t bucket_size(std::size_t length) noexcept;

[[nodiscard]] Bytes pad_to_bucket(ByteView plaintext);
// Writes the padded form into out, which must be exactly bucket_size(plaintext.size()) long.
void pad_into(ByteView plaintext, std::span<std::uint8_t> out);

// Plaintext length of a padded block: zeros are skipped from the end and the last non-zero byte
// must be 0x80. Throws CryptoCoreError InvalidPadding otherwise (also for empty input).
[[nodiscard]] std::size_t unpadded_length(ByteView padded);
[[nodiscard]] Bytes unpad_from_bucket(ByteView padded);

}  // namespace vez_crypto_core::padding
