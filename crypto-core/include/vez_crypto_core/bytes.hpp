#pragma once
// Byte strings as they cross the core's interfaces.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vez_crypto_core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The UTF-8 bytes of a text, without copying.
inline ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vez_crypto_core
