/*
 * Encrypts a whole in-memory file under a key and nonce drawn fresh for that one call, and
 * reverses it. encrypt_file returns the ciphertext together with all that decrypt_file needs as
 * text: the base64 key and nonce, and the hex SHA-256 of the plaintext. to_json writes the raw key
 * beside the ciphertext, so its output must be guarded as closely as the file itself.
 */
#include "vez_crypto_core/file_crypto.hpp"

#include <array>
#include <limits>

#include <sodium.h>

#include "padded_aead.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/error.hpp"
#include "vez_crypto_core/secret.hpp"
#include "vez_crypto_core/secure_bytes.hpp"

namespace vez_crypto_core::file {

EncryptedFileBundle encrypt_file(ByteView file) {
  // original_size is a 32-bit field, so larger files are refused before the cast below could wrap:
  // 4294967296 bytes would be reported as 0.
  if (file.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw CryptoCoreError::crypto("file encryption failed");
  }
  SecretArray<detail::kAeadKeyBytes> key;
  std::array<std::uint8_t, detail::kAeadNonceBytes> nonce{};
  random_fill(key.span());
  random_fill(nonce);
  const auto digest = sha256(file);
  auto sealed = detail::seal_padded(key.view(), nonce, file);
  if (!sealed) throw CryptoCoreError::crypto("file encryption failed");
  return {
      .ciphertext = std::move(*sealed),
      .key_b64 = base64_encode(key.view()),
      .nonce_b64 = base64_encode(nonce),
      .sha256_hex = hex_encode(digest),
      .original_size = static_cast<std::uint32_t>(file.size()),
  };
}

Bytes decrypt_file(Bytes ciphertext, std::string_view key_b64, std::string_view nonce_b64,
                   std::string_view sha256_hex) {
  auto decoded_key = base64_decode(key_b64);
  if (!decoded_key) throw CryptoCoreError::crypto("invalid file key b64");
  const SecureBytes key(std::move(*decoded_key));
  const auto nonce = base64_decode(nonce_b64);
  if (!nonce) throw CryptoCoreError::crypto("invalid file nonce b64");
  // Both values come from the caller's text, and the AEAD takes them only at these exact lengths,
  // so this check must precede the views built below.
  if (key.size() != detail::kAeadKeyBytes || nonce->size() != detail::kAeadNonceBytes) {
    throw CryptoCoreError::crypto("invalid file key/nonce size");
  }

  auto file = detail::open_padded(detail::AeadKey(key.data(), key.size()),
                                  detail::AeadNonce(nonce->data(), nonce->size()), std::move(ciphertext));
  if (!file) throw CryptoCoreError::crypto("file decryption / auth tag failed");

  // The tag has already passed here. Hashing the recovered plaintext also catches an expected
  // digest that belongs to some other file.
  const auto digest = sha256(*file);
  const auto expected = hex_decode(sha256_hex);
  if (!expected) throw CryptoCoreError::crypto("invalid expected SHA-256 hex");
  // The length test must come first: sodium_memcmp reads digest.size() bytes from both sides and
  // would run past a shorter decoded value.
  if (expected->size() != digest.size() || sodium_memcmp(expected->data(), digest.data(), digest.size()) != 0) {
    throw CryptoCoreError::crypto("file SHA-256 integrity mismatch");
  }
  // The explicit move is needed because *file is not a plain local name, so returning it bare
  // would copy the plaintext.
  return std::move(*file);
}

std::string to_json(const EncryptedFileBundle& bundle) {
  // Written by hand: every value is base64, hex or a number, so nothing needs escaping, and the
  // ciphertext (tens of megabytes) is encoded straight into the result.
  std::string json;
  json.reserve(160 + sodium_base64_ENCODED_LEN(bundle.ciphertext.size(), sodium_base64_VARIANT_ORIGINAL));
  json.append(R"({"key_b64":")").append(bundle.key_b64);
  json.append(R"(","nonce_b64":")").append(bundle.nonce_b64);
  json.append(R"(","sha256_hex":")").append(bundle.sha256_hex);
  json.append(R"(","original_size":)").append(std::to_string(bundle.original_size));
  json.append(R"(,"ciphertext_b64":")");
  base64_encode_append(bundle.ciphertext, json);
  json.append(R"("})");
  return json;
}

}  // namespace vez_crypto_core::file
