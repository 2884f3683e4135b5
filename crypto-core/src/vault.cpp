#include "vez_crypto_core/vault.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <sodium.h>

#include "padded_aead.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"
#include "strict_json.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::vault {
namespace {

constexpr std::size_t kRecoveryKeyBytes = 32;
constexpr std::size_t kRecoveryGroupDigits = 4;

bool in_range(std::uint32_t memory_kib, std::uint32_t iterations) {
  return memory_kib >= kMinMemoryKib && memory_kib <= kMaxMemoryKib &&
         iterations >= kMinIterations && iterations <= kMaxIterations;
}

KdfParams params_of(const EncryptedVault& envelope) {
  switch (envelope.version) {
    case kVersionStandard:
      return kStandardKdf;  // carried values, if any, are ignored
    case kVersionWithParams:
      if (!envelope.kdf_m_kib) throw CryptoCoreError::vault("missing kdf_m_kib");
      if (!envelope.kdf_t) throw CryptoCoreError::vault("missing kdf_t");
      return {*envelope.kdf_m_kib, *envelope.kdf_t};
    default:
      throw CryptoCoreError::vault("unsupported vault version");
  }
}

Bytes decode_field(std::string_view text, std::string_view failure) {
  auto bytes = base64_decode(text);
  if (!bytes) throw CryptoCoreError::vault(failure);
  return std::move(*bytes);
}

EncryptedVault encrypt_vault_inner(ByteView password, ByteView plaintext, std::uint32_t memory_kib,
                                   std::uint32_t iterations, bool store_params) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  std::array<std::uint8_t, detail::kAeadNonceBytes> nonce{};
  random_fill(salt);
  random_fill(nonce);
  const auto key = derive_vault_key(password, salt, memory_kib, iterations);
  const auto sealed = detail::seal_padded(key.view(), nonce, plaintext);
  if (!sealed) throw CryptoCoreError::vault("vault encryption failed");

  return {
      .version = store_params ? kVersionWithParams : kVersionStandard,
      .salt_b64 = base64_encode(salt),
      .nonce_b64 = base64_encode(nonce),
      .ciphertext_b64 = base64_encode(*sealed),
      .kdf_m_kib = store_params ? std::optional(memory_kib) : std::nullopt,
      .kdf_t = store_params ? std::optional(iterations) : std::nullopt,
  };
}

}  // namespace

SecretArray<kKeyBytes> derive_vault_key(ByteView password,
                                        std::span<const std::uint8_t, kSaltBytes> salt,
                                        std::uint32_t memory_kib, std::uint32_t iterations) {
  if (!in_range(memory_kib, iterations)) throw CryptoCoreError::vault("unsupported KDF parameters");
  ensure_sodium();
  SecretArray<kKeyBytes> key;
  errno = 0;
  if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(password.data()),
                    password.size(), salt.data(), iterations,
                    static_cast<std::size_t>(memory_kib) * 1024U,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw CryptoCoreError::vault(std::string("argon2 derive: ") +
                                 (errno != 0 ? std::strerror(errno) : "failed"));
  }
  return key;
}

EncryptedVault encrypt_vault(ByteView password, ByteView plaintext) {
  return encrypt_vault_inner(password, plaintext, kStandardKdf.memory_kib, kStandardKdf.iterations,
                             false);
}

EncryptedVault encrypt_vault_with_params(ByteView password, ByteView plaintext,
                                         std::uint32_t memory_kib, std::uint32_t iterations) {
  return encrypt_vault_inner(password, plaintext, memory_kib, iterations, true);
}

Bytes decrypt_vault(ByteView password, const EncryptedVault& envelope) {
  const KdfParams params = params_of(envelope);
  const Bytes salt = decode_field(envelope.salt_b64, "invalid salt");
  const Bytes nonce = decode_field(envelope.nonce_b64, "invalid nonce");
  Bytes ciphertext = decode_field(envelope.ciphertext_b64, "invalid ciphertext");
  if (salt.size() != kSaltBytes) throw CryptoCoreError::vault("salt must be 16 bytes");
  if (nonce.size() != detail::kAeadNonceBytes) throw CryptoCoreError::vault("nonce must be 24 bytes");

  const auto key = derive_vault_key(password, std::span<const std::uint8_t, kSaltBytes>(salt),
                                    params.memory_kib, params.iterations);
  auto plaintext = detail::open_padded(
      key.view(), std::span<const std::uint8_t, detail::kAeadNonceBytes>(nonce), std::move(ciphertext));
  if (!plaintext) throw CryptoCoreError::vault("falsches Passwort oder beschaedigter Tresor");
  return std::move(*plaintext);
}

std::string generate_recovery_key() {
  SecretArray<kRecoveryKeyBytes> random;
  random_fill(random.span());
  std::string digits = hex_encode_upper(random.view());
  std::string key;
  key.reserve(digits.size() + digits.size() / kRecoveryGroupDigits - 1);
  for (std::size_t i = 0; i < digits.size(); i += kRecoveryGroupDigits) {
    if (i != 0) key.push_back('-');
    key.append(digits, i, kRecoveryGroupDigits);
  }
  sodium_memzero(digits.data(), digits.size());
  return key;
}

std::string to_json(const EncryptedVault& envelope) {
  detail::Json json;
  json["version"] = envelope.version;
  json["salt_b64"] = envelope.salt_b64;
  json["nonce_b64"] = envelope.nonce_b64;
  json["ciphertext_b64"] = envelope.ciphertext_b64;
  if (envelope.kdf_m_kib) json["kdf_m_kib"] = *envelope.kdf_m_kib;
  if (envelope.kdf_t) json["kdf_t"] = *envelope.kdf_t;
  return detail::write_json(json);
}

EncryptedVault parse_encrypted_vault(std::string_view text) {
  const detail::Json json = detail::parse_json_object(text);
  return {
      .version = detail::read_u8(json, "version"),
      .salt_b64 = detail::read_string(json, "salt_b64"),
      .nonce_b64 = detail::read_string(json, "nonce_b64"),
      .ciphertext_b64 = detail::read_string(json, "ciphertext_b64"),
      .kdf_m_kib = detail::read_optional_u32(json, "kdf_m_kib"),
      .kdf_t = detail::read_optional_u32(json, "kdf_t"),
  };
}

}  // namespace vez_crypto_core::vault
