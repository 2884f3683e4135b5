/*
 * Pads data to a bucket with one marker byte and zeros, and finds the end of the data again by
 * scanning backwards for the marker.
 */
#include "vez_crypto_core/padding.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "vez_crypto_core/error.hpp"
#include "vez_crypto_core/fault.hpp"

namespace vez_crypto_core::padding {

std::size_t bucket_size(std::size_t length) noexcept {
  if (length < kLargeStep) {
    std::size_t bucket = kSmallestBucket;
    while (bucket <= length) bucket *= 2;
    return bucket;
  }
  // The result always exceeds length, which leaves room for the marker; a length of exactly
  // kLargeStep therefore takes two steps.
  return (length / kLargeStep + 1) * kLargeStep;
}

void pad_into(ByteView plaintext, std::span<std::uint8_t> out) {
  check_internal(out.size() == bucket_size(plaintext.size()), "padding buffer of wrong size");
  if (!plaintext.empty()) std::memcpy(out.data(), plaintext.data(), plaintext.size());
  out[plaintext.size()] = kMarker;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(plaintext.size()) + 1, out.end(), std::uint8_t{0});
}

Bytes pad_to_bucket(ByteView plaintext) {
  Bytes padded(bucket_size(plaintext.size()));
  pad_into(plaintext, padded);
  return padded;
}

std::size_t unpadded_length(ByteView padded) {
  // For one data byte, the marker and two zeros, the marker is found at index 1 and the length is
  // 1. Data ending in zeros survives because the marker follows it; empty or all-zero input
  // throws.
  const auto last = std::find_if(padded.rbegin(), padded.rend(), [](std::uint8_t b) { return b != 0; });
  if (last == padded.rend() || *last != kMarker) throw CryptoCoreError::padding();
  return static_cast<std::size_t>(padded.rend() - last) - 1;
}

Bytes unpad_from_bucket(ByteView padded) {
  return Bytes(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(unpadded_length(padded)));
}

}  // namespace vez_crypto_core::padding
