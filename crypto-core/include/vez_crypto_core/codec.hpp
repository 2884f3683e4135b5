#pragma once
// Strict text codecs of the boundary: standard base64 (RFC 4648 section 4, "=" padding required,
// no white space, no non-zero trailing bits) and hexadecimal. Decoders return nullopt on any
// malformed input; each caller turns that into its own error.

#include <optional>
#include <string>
#include <string_view>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core {

[[nodiscard]] std::string base64_encode(ByteView bytes);
// Appends the encoding to out without an intermediate copy (large file bodies).
void base64_encode_append(ByteView bytes, std::string& out);
[[nodiscard]] std::optional<Bytes> base64_decode(std::string_view text);

// Lower-case digits.
[[nodiscard]] std::string hex_encode(ByteView bytes);
[[nodiscard]] std::string hex_encode_upper(ByteView bytes);
// Upper- or lower-case digits, even length.
[[nodiscard]] std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace vez_crypto_core
