#pragma once
// Inbox and mailbox tokens are kept only as SHA-256 digests and compared in constant time.

#include <array>
#include <optional>
#include <string_view>

namespace kz::relay {

class TokenHash {
 public:
  static constexpr std::size_t kBytes = 32;

  // Digest of the token's bytes.
  [[nodiscard]] static TokenHash of(std::string_view token);

  // A digest as stored elsewhere (a shared store); none unless it has kBytes bytes.
  [[nodiscard]] static std::optional<TokenHash> from_bytes(std::string_view bytes);
  [[nodiscard]] std::string_view bytes() const noexcept {
    return {reinterpret_cast<const char*>(digest_.data()), digest_.size()};
  }

  // Constant-time equality.
  [[nodiscard]] bool matches(const TokenHash& other) const noexcept;

 private:
  std::array<unsigned char, kBytes> digest_{};
};

}  // namespace kz::relay
