#pragma once
// Password vault envelopes: Argon2id key derivation and XChaCha20-Poly1305 over the
// bucket-padded plaintext, written as the self-describing EncryptedVault record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vez_crypto_core/bytes.hpp"
#include "vez_crypto_core/secret.hpp"

namespace vez_crypto_core::vault {

struct KdfParams {
  std::uint32_t memory_kib;
  std::uint32_t iterations;
};

// Version 1 envelopes carry no parameters and always mean the standard set.
inline constexpr KdfParams kStandardKdf{19456, 2};
inline constexpr KdfParams kStrongKdf{65536, 3};
inline constexpr std::uint32_t kMinMemoryKib = 8192;
inline constexpr std::uint32_t kMaxMemoryKib = 1048576;
inline constexpr std::uint32_t kMinIterations = 1;
inline constexpr std::uint32_t kMaxIterations = 16;

inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::uint8_t kVersionStandard = 1;
inline constexpr std::uint8_t kVersionWithParams = 2;

struct EncryptedVault {
  std::uint8_t version = kVersionStandard;
  std::string salt_b64;
  std::string nonce_b64;
  std::string ciphertext_b64;
  std::optional<std::uint32_t> kdf_m_kib;
  std::optional<std::uint32_t> kdf_t;

  bool operator==(const EncryptedVault&) const = default;
};

// Argon2id v0x13, parallelism 1, no secret, no associated data. Parameters outside the accepted
// range fail with "unsupported KDF parameters" before any work is done.
[[nodiscard]] SecretArray<kKeyBytes> derive_vault_key(ByteView password, std::span<const std::uint8_t, kSaltBytes> salt,
                                                      std::uint32_t memory_kib, std::uint32_t iterations);

[[nodiscard]] EncryptedVault encrypt_vault(ByteView password, ByteView plaintext);
[[nodiscard]] EncryptedVault encrypt_vault_with_params(ByteView password, ByteView plaintext, std::uint32_t memory_kib,
                                                       std::uint32_t iterations);
[[nodiscard]] Bytes decrypt_vault(ByteView password, const EncryptedVault& envelope);

// 64 upper-case hex digits of 32 random bytes, in 16 groups of 4 joined by "-".
[[nodiscard]] std::string generate_recovery_key();

// Compact JSON, keys in record order; the kdf keys only when present.
[[nodiscard]] std::string to_json(const EncryptedVault& envelope);
// Throws FormatError for malformed JSON, a repeated key, a missing required key or a wrong type.
[[nodiscard]] EncryptedVault parse_encrypted_vault(std::string_view json);

}  // namespace vez_crypto_core::vault
