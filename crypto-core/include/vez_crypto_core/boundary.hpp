#pragma once
// Text-in, text-out operations of the boundary (names follow the exported camel-case names).
// Each throws CryptoCoreError, or FormatError with the JSON parser's or UTF-8 converter's text.

#include <cstdint>
#include <string>
#include <string_view>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::boundary {

[[nodiscard]] std::string encrypt_vault_json(std::string_view password, std::string_view plaintext);
[[nodiscard]] std::string encrypt_vault_strong_json(std::string_view password, std::string_view plaintext);
// Version 2 envelope with the given Argon2id cost (range-checked like any stored parameters).
[[nodiscard]] std::string encrypt_vault_with_params_json(std::string_view password, std::string_view plaintext,
                                                         std::uint32_t memory_kib, std::uint32_t iterations);
[[nodiscard]] std::string decrypt_vault_json(std::string_view password, std::string_view envelope_json);

[[nodiscard]] std::string generate_invite_ticket_json();
[[nodiscard]] std::string encrypt_invite_payload_b64(std::string_view key_hex, std::string_view plaintext);
[[nodiscard]] std::string decrypt_invite_payload_json(std::string_view key_hex, std::string_view payload);

[[nodiscard]] std::string encrypt_file_bytes_json(ByteView contents);

}  // namespace vez_crypto_core::boundary
