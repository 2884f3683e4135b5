#pragma once
// File blobs: each file sealed once under its own random key and nonce; the key, the nonce and
// the SHA-256 of the plaintext travel to recipients inside an encrypted payload.

#include <cstdint>
#include <string>
#include <string_view>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::file {

struct EncryptedFileBundle {
  Bytes ciphertext;  // padded file sealed with XChaCha20-Poly1305, tag appended
  std::string key_b64;
  std::string nonce_b64;
  std::string sha256_hex;
  std::uint32_t original_size = 0;
};

[[nodiscard]] EncryptedFileBundle encrypt_file(ByteView file);
// Takes the ciphertext buffer and decrypts in place. Accepts the file only when both the AEAD
// tag and the SHA-256 digest (hex, either case) match.
[[nodiscard]] Bytes decrypt_file(Bytes ciphertext, std::string_view key_b64, std::string_view nonce_b64,
                                 std::string_view sha256_hex);

// Compact JSON: key_b64, nonce_b64, sha256_hex, original_size, ciphertext_b64.
[[nodiscard]] std::string to_json(const EncryptedFileBundle& bundle);

}  // namespace vez_crypto_core::file
