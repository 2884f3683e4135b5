/*
 * Keeps a password-derived key together with its salt, KDF parameters and record version, so that
 * records can be sealed and opened without repeating the slow derivation. derive starts with a new
 * salt, while for_record takes salt and parameters from an existing record. seal writes them into
 * each new record, and open accepts only records whose salt and parameters match the key's.
 */
#include "vez_crypto_core/vault_key.hpp"

#include <algorithm>

#include "../padded_aead.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/error.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"

namespace vez_crypto_core::vault {
namespace {

// Bad base64 and a wrong length share one message, so failure should describe the expected size.
Bytes decoded(std::string_view text, std::size_t size, std::string_view failure) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != size) throw CryptoCoreError::vault(failure);
  return std::move(*bytes);
}

// Version 1 always means the standard parameters, whatever the record carries.
KdfParams params_of(const EncryptedVault& envelope) {
  if (envelope.version == kVersionStandard) return kStandardKdf;
  if (envelope.version != kVersionWithParams) throw CryptoCoreError::vault("unsupported vault version");
  // Both values are required together; their range is checked by derive_vault_key.
  if (!envelope.kdf_m_kib || !envelope.kdf_t) throw CryptoCoreError::vault("missing KDF parameters");
  return {*envelope.kdf_m_kib, *envelope.kdf_t};
}

}  // namespace

VaultKey VaultKey::derive(ByteView password) {
  ensure_sodium();
  std::array<std::uint8_t, kSaltBytes> salt{};
  random_fill(salt);
  return {derive_vault_key(password, salt, kStandardKdf.memory_kib, kStandardKdf.iterations), salt, kStandardKdf,
          kVersionStandard};
}

VaultKey VaultKey::for_record(ByteView password, const EncryptedVault& envelope) {
  const KdfParams params = params_of(envelope);
  // Only the salt is decoded; nonce and ciphertext stay unread until open, which is also where a
  // wrong password first shows.
  const Bytes salt_bytes = decoded(envelope.salt_b64, kSaltBytes, "salt must be 16 bytes");
  std::array<std::uint8_t, kSaltBytes> salt{};
  std::copy(salt_bytes.begin(), salt_bytes.end(), salt.begin());
  return {derive_vault_key(password, salt, params.memory_kib, params.iterations), salt, params, envelope.version};
}

EncryptedVault VaultKey::seal(ByteView plaintext) const {
  std::array<std::uint8_t, detail::kAeadNonceBytes> nonce{};
  // The key is reused across calls, so the nonce must be new each time; repeating one under the
  // same key would break the cipher's secrecy.
  random_fill(nonce);
  const auto sealed = detail::seal_padded(key_.view(), nonce, plaintext);
  if (!sealed) throw CryptoCoreError::vault("vault encryption failed");
  const bool carries_params = version_ == kVersionWithParams;
  return {
      .version = version_,
      .salt_b64 = base64_encode(salt_),
      .nonce_b64 = base64_encode(nonce),
      .ciphertext_b64 = base64_encode(*sealed),
      .kdf_m_kib = carries_params ? std::optional(params_.memory_kib) : std::nullopt,
      .kdf_t = carries_params ? std::optional(params_.iterations) : std::nullopt,
  };
}

Bytes VaultKey::open(const EncryptedVault& envelope) const {
  const KdfParams params = params_of(envelope);
  const Bytes salt = decoded(envelope.salt_b64, kSaltBytes, "salt must be 16 bytes");
  // A mismatch means the record belongs to another derived key. Checking before decryption keeps
  // this case apart from a wrong password or damaged data.
  if (params.memory_kib != params_.memory_kib || params.iterations != params_.iterations ||
      !std::equal(salt.begin(), salt.end(), salt_.begin(), salt_.end())) {
    throw CryptoCoreError::vault("vault salt differs from the key");
  }
  const Bytes nonce = decoded(envelope.nonce_b64, detail::kAeadNonceBytes, "nonce must be 24 bytes");
  auto ciphertext = base64_decode(envelope.ciphertext_b64);
  if (!ciphertext) throw CryptoCoreError::vault("invalid ciphertext");
  // The span's fixed size relies on the length check made by decoded. open_padded takes over the
  // ciphertext buffer and returns it shortened to the plaintext.
  auto plaintext = detail::open_padded(key_.view(), std::span<const std::uint8_t, detail::kAeadNonceBytes>(nonce),
                                       std::move(*ciphertext));
  if (!plaintext) throw CryptoCoreError::vault("falsches Passwort oder beschaedigter Tresor");
  return std::move(*plaintext);
}

}  // namespace vez_crypto_core::vault
