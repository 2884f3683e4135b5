#pragma once
// Decrypted bytes handed back as text must be valid UTF-8.

#include <string>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::detail {

[[nodiscard]] bool is_utf8(ByteView bytes);

// Throws FormatError naming the offset of the first invalid sequence.
[[nodiscard]] std::string utf8_text(ByteView bytes);

// Every ill-formed sequence (its maximal prefix) replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy_text(ByteView bytes);

}  // namespace vez_crypto_core::detail
