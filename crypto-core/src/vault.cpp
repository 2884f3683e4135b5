/*
 * Encrypts data under a password and turns the resulting record into JSON and back. Sealing draws
 * a salt, derives a key with Argon2id, then pads and encrypts under a fresh nonce. Opening goes
 * the other way: params_of and sealed_parts check the record, derive_vault_key repeats the
 * derivation with the stored salt, and open_under decrypts. VaultKey keeps a derived key with its
 * salt and parameters, so that several records can be handled for the cost of one derivation. It
 * also generates recovery keys.
 */
#include "vez_crypto_core/vault.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sodium.h>

#include "padded_aead.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"
#include "strict_json.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/error.hpp"
#include "vez_crypto_core/vault_key.hpp"

namespace vez_crypto_core::vault {
namespace {

constexpr std::size_t kRecoveryKeyBytes = 32;
constexpr std::size_t kRecoveryGroupDigits = 4;

// Both ends of each range are allowed. The parameters may come from a record, so this check bounds
// the memory and time a derivation can take.
bool in_range(std::uint32_t memory_kib, std::uint32_t iterations) {
  return memory_kib >= kMinMemoryKib && memory_kib <= kMaxMemoryKib && iterations >= kMinIterations &&
         iterations <= kMaxIterations;
}

KdfParams params_of(const EncryptedVault& envelope) {
  switch (envelope.version) {
    case kVersionStandard: return kStandardKdf;  // carried values, if any, are ignored
    case kVersionWithParams:
      // A record of this version cannot be opened without both values, and no default stands in
      // for them. Their range is checked later, in derive_vault_key.
      if (!envelope.kdf_m_kib) throw CryptoCoreError::vault("missing kdf_m_kib");
      if (!envelope.kdf_t) throw CryptoCoreError::vault("missing kdf_t");
      return {*envelope.kdf_m_kib, *envelope.kdf_t};
    default: throw CryptoCoreError::vault("unsupported vault version");
  }
}

// failure becomes the error text, so the caller learns which field was not valid base64.
Bytes decode_field(std::string_view text, std::string_view failure) {
  auto bytes = base64_decode(text);
  if (!bytes) throw CryptoCoreError::vault(failure);
  return std::move(*bytes);
}

using Salt = std::array<std::uint8_t, kSaltBytes>;

// The decoded parts of a record, checked before any key is derived.
struct SealedParts {
  Salt salt{};
  Bytes nonce;
  Bytes ciphertext;
};

SealedParts sealed_parts(const EncryptedVault& envelope) {
  const Bytes salt = decode_field(envelope.salt_b64, "invalid salt");
  // All three fields are decoded before any length is checked, so bad base64 in a later field is
  // reported ahead of a salt of the wrong size. The ciphertext length is left to open_padded,
  // which rejects input shorter than a tag.
  SealedParts parts{.nonce = decode_field(envelope.nonce_b64, "invalid nonce"),
                    .ciphertext = decode_field(envelope.ciphertext_b64, "invalid ciphertext")};
  if (salt.size() != kSaltBytes) throw CryptoCoreError::vault("salt must be 16 bytes");
  if (parts.nonce.size() != detail::kAeadNonceBytes) throw CryptoCoreError::vault("nonce must be 24 bytes");
  std::copy(salt.begin(), salt.end(), parts.salt.begin());
  return parts;
}

// Seals under a derived key with a fresh nonce; version 2 records carry their KDF parameters.
EncryptedVault seal_under(detail::AeadKey key, const Salt& salt, KdfParams params, std::uint8_t version,
                          ByteView plaintext) {
  std::array<std::uint8_t, detail::kAeadNonceBytes> nonce{};
  // A VaultKey seals repeatedly under one key, so each call needs its own nonce. At 24 bytes,
  // random nonces are long enough that no counter has to be kept.
  random_fill(nonce);
  const auto sealed = detail::seal_padded(key, nonce, plaintext);
  if (!sealed) throw CryptoCoreError::vault("vault encryption failed");
  // Standard records leave the parameters out, because params_of takes them from kStandardKdf on
  // opening.
  const bool carries_params = version == kVersionWithParams;
  return {
      .version = version,
      .salt_b64 = base64_encode(salt),
      .nonce_b64 = base64_encode(nonce),
      .ciphertext_b64 = base64_encode(*sealed),
      .kdf_m_kib = carries_params ? std::optional(params.memory_kib) : std::nullopt,
      .kdf_t = carries_params ? std::optional(params.iterations) : std::nullopt,
  };
}

Bytes open_under(detail::AeadKey key, SealedParts parts) {
  // The fixed-size span requires exactly 24 nonce bytes, which sealed_parts has checked. The
  // ciphertext is moved because it is decrypted in its own buffer.
  auto plaintext = detail::open_padded(key, std::span<const std::uint8_t, detail::kAeadNonceBytes>(parts.nonce),
                                       std::move(parts.ciphertext));
  // A failed tag cannot tell a wrong password from damaged data, so the message names both.
  if (!plaintext) throw CryptoCoreError::vault("falsches Passwort oder beschaedigter Tresor");
  return std::move(*plaintext);
}

// store_params may be false only with kStandardKdf: the record would not show other values, and
// opening would derive a different key.
EncryptedVault encrypt_vault_inner(ByteView password, ByteView plaintext, KdfParams params, bool store_params) {
  Salt salt{};
  random_fill(salt);
  const auto key = derive_vault_key(password, salt, params.memory_kib, params.iterations);
  return seal_under(key.view(), salt, params, store_params ? kVersionWithParams : kVersionStandard, plaintext);
}

}  // namespace

SecretArray<kKeyBytes> derive_vault_key(ByteView password, std::span<const std::uint8_t, kSaltBytes> salt,
                                        std::uint32_t memory_kib, std::uint32_t iterations) {
  // Every derivation passes this check, whether the parameters come from a caller or from a
  // record.
  if (!in_range(memory_kib, iterations)) throw CryptoCoreError::vault("unsupported KDF parameters");
  ensure_sodium();
  SecretArray<kKeyBytes> key;
  // Cleared first so that the message below does not report an errno left by an earlier call.
  errno = 0;
  // libsodium takes the memory limit in bytes, so 65536 KiB become 67108864. The same password,
  // salt and parameters always give the same key; a change to one of them makes existing records
  // unreadable.
  if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(password.data()), password.size(),
                    salt.data(), iterations, static_cast<std::size_t>(memory_kib) * 1024U,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw CryptoCoreError::vault(std::string("argon2 derive: ") + (errno != 0 ? std::strerror(errno) : "failed"));
  }
  return key;
}

EncryptedVault encrypt_vault(ByteView password, ByteView plaintext) {
  return encrypt_vault_inner(password, plaintext, kStandardKdf, false);
}

EncryptedVault encrypt_vault_with_params(ByteView password, ByteView plaintext, std::uint32_t memory_kib,
                                         std::uint32_t iterations) {
  return encrypt_vault_inner(password, plaintext, {memory_kib, iterations}, true);
}

Bytes decrypt_vault(ByteView password, const EncryptedVault& envelope) {
  // The record is checked in full before the deliberately slow derivation, so a malformed one
  // fails quickly.
  const KdfParams params = params_of(envelope);
  SealedParts parts = sealed_parts(envelope);
  const auto key = derive_vault_key(password, parts.salt, params.memory_kib, params.iterations);
  return open_under(key.view(), std::move(parts));
}

VaultKey VaultKey::derive(ByteView password) {
  // The salt is drawn once and stays with the key; every record sealed by this VaultKey carries
  // it.
  Salt salt{};
  random_fill(salt);
  return {derive_vault_key(password, salt, kStandardKdf.memory_kib, kStandardKdf.iterations), salt, kStandardKdf,
          kVersionStandard};
}

VaultKey VaultKey::for_record(ByteView password, const EncryptedVault& envelope) {
  const KdfParams params = params_of(envelope);
  const Salt salt = sealed_parts(envelope).salt;
  // The password is not tested here: a wrong one still yields a key, and the mistake shows only
  // when open fails. Keeping the record's version makes later seals write the same kind of record.
  return {derive_vault_key(password, salt, params.memory_kib, params.iterations), salt, params, envelope.version};
}

EncryptedVault VaultKey::seal(ByteView plaintext) const {
  return seal_under(key_.view(), salt_, params_, version_, plaintext);
}

Bytes VaultKey::open(const EncryptedVault& envelope) const {
  const KdfParams params = params_of(envelope);
  SealedParts parts = sealed_parts(envelope);
  // Another salt or other parameters mean another derived key, so decryption could only fail; this
  // gives a clearer error. The version itself is not compared, so a record that spells out the
  // standard parameters opens under a standard key with the same salt.
  if (params.memory_kib != params_.memory_kib || params.iterations != params_.iterations || parts.salt != salt_) {
    throw CryptoCoreError::vault("vault salt differs from the key");
  }
  return open_under(key_.view(), std::move(parts));
}

std::string generate_recovery_key() {
  SecretArray<kRecoveryKeyBytes> random;
  random_fill(random.span());
  std::string digits = hex_encode_upper(random.view());
  std::string key;
  // 32 random bytes give 64 hex digits, or 16 groups of four with 15 hyphens: 64 + 16 - 1 = 79
  // characters.
  key.reserve(digits.size() + digits.size() / kRecoveryGroupDigits - 1);
  for (std::size_t i = 0; i < digits.size(); i += kRecoveryGroupDigits) {
    if (i != 0) key.push_back('-');
    key.append(digits, i, kRecoveryGroupDigits);
  }
  // digits holds the complete key in an ordinary string, so it is cleared before its memory is
  // released.
  sodium_memzero(digits.data(), digits.size());
  return key;
}

std::string to_json(const EncryptedVault& envelope) {
  detail::Json json;
  json["version"] = envelope.version;
  json["salt_b64"] = envelope.salt_b64;
  json["nonce_b64"] = envelope.nonce_b64;
  json["ciphertext_b64"] = envelope.ciphertext_b64;
  // Absent values are left out rather than written as null; the parser accepts either.
  if (envelope.kdf_m_kib) json["kdf_m_kib"] = *envelope.kdf_m_kib;
  if (envelope.kdf_t) json["kdf_t"] = *envelope.kdf_t;
  return detail::write_json(json);
}

EncryptedVault parse_encrypted_vault(std::string_view text) {
  // Only JSON types and integer widths are checked here. Version, base64, lengths and KDF ranges
  // are checked when the record is opened, and unknown fields are ignored.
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
