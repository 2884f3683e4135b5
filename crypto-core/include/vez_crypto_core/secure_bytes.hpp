#pragma once
// Byte buffers for key material: wiped when destroyed or overwritten.

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core {

// sodium_memzero: a wipe the compiler cannot drop as a dead store.
void wipe(std::span<std::uint8_t> bytes) noexcept;
inline void wipe(std::string& text) noexcept { wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); }
// sodium_memcmp: the time taken depends on the length only. Sizes are public.
[[nodiscard]] bool constant_time_equal(ByteView a, ByteView b) noexcept;

// Owns secret bytes; copies are explicit through clone() so secrets are not duplicated by accident.
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t size) : data_(size) {}
  explicit SecureBytes(ByteView bytes) : data_(bytes.begin(), bytes.end()) {}
  // Takes ownership and wipes nothing of the source: it is moved, not copied.
  explicit SecureBytes(Bytes&& bytes) noexcept : data_(std::move(bytes)) {}

  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  SecureBytes& operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
      wipe(data_);
      data_ = std::move(other.data_);
      other.data_.clear();
    }
    return *this;
  }
  ~SecureBytes() { wipe(data_); }

  [[nodiscard]] SecureBytes clone() const { return SecureBytes(ByteView(data_)); }

  [[nodiscard]] std::uint8_t* data() noexcept { return data_.data(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }
  [[nodiscard]] bool empty() const noexcept { return data_.empty(); }
  [[nodiscard]] ByteView view() const noexcept { return data_; }
  [[nodiscard]] std::span<std::uint8_t> span() noexcept { return data_; }
  operator ByteView() const noexcept { return data_; }  // NOLINT: implicit view is the point

  // Constant-time equality; sizes are public.
  [[nodiscard]] bool equals(ByteView other) const noexcept { return constant_time_equal(data_, other); }

 private:
  Bytes data_;
};

}  // namespace vez_crypto_core
