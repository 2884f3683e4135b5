#pragma once
// A vault key kept for the length of a session: Argon2id runs once, at unlock or when the
// password changes, and every save is sealed with a fresh nonce under the kept key and salt.
// The records it writes are ordinary EncryptedVault envelopes that open with the password alone.

#include <array>
#include <cstdint>
#include <utility>

#include "vez_crypto_core/bytes.hpp"
#include "vez_crypto_core/secret.hpp"
#include "vez_crypto_core/vault.hpp"

namespace vez_crypto_core::vault {

class VaultKey {
 public:
  // A fresh salt and the standard parameters: the key of a new vault or of a new password.
  [[nodiscard]] static VaultKey derive(ByteView password);
  // The key of an existing record, derived with its salt and parameters. Whether the password is
  // right shows only when the record is opened with it.
  [[nodiscard]] static VaultKey for_record(ByteView password, const EncryptedVault& envelope);

  // Seals the plaintext with a fresh nonce into an envelope of the key's version and salt.
  [[nodiscard]] EncryptedVault seal(ByteView plaintext) const;
  // Opens a record sealed under this key's salt and parameters; a wrong key fails like a wrong
  // password, a record of another salt fails with "vault salt differs from the key".
  [[nodiscard]] Bytes open(const EncryptedVault& envelope) const;

 private:
  VaultKey(SecretArray<kKeyBytes> key, const std::array<std::uint8_t, kSaltBytes>& salt, KdfParams params,
           std::uint8_t version)
      : key_(std::move(key)), salt_(salt), params_(params), version_(version) {}

  SecretArray<kKeyBytes> key_;
  std::array<std::uint8_t, kSaltBytes> salt_;
  KdfParams params_;
  std::uint8_t version_;
};

}  // namespace vez_crypto_core::vault
