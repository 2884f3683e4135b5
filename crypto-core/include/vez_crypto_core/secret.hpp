/*
 * A fixed-size buffer held inside the object itself, starting as zeros and filled through data()
 * or span(). It can be moved into a new object but neither copied nor assigned, so its owner alone
 * holds the bytes.
 */
#pragma once
// Holders for key material: overwritten with zeros when they go out of scope, on every path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "vez_crypto_core/secure_bytes.hpp"

namespace vez_crypto_core {

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  // Moving a std::array of bytes only copies them, so the source is wiped here or the key would
  // exist twice.
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray& operator=(SecretArray&&) = delete;
  ~SecretArray() { wipe(bytes_); }

  [[nodiscard]] std::uint8_t* data() noexcept { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
  [[nodiscard]] std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t, N> view() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace vez_crypto_core
