#pragma once
// Everything the engine persists lives in one enumerable key -> value byte store: signature key
// pairs, the private halves of unused key packages, and the full state of every group. A dump of
// the entries plus the list of group ids restores every group exactly.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "mls/cipher_suite.hpp"
#include "mls/key_package.hpp"
#include "mls/proposals.hpp"

namespace vez_crypto_core::mls {

struct StorageEntry {
  Bytes key;
  SecureBytes value;
};

class Storage {
 public:
  virtual ~Storage() = default;
  [[nodiscard]] virtual std::optional<SecureBytes> get(ByteView key) const = 0;
  // Inserts or replaces.
  virtual void put(ByteView key, ByteView value) = 0;
  virtual void erase(ByteView key) = 0;
  // Every entry, in no defined order.
  [[nodiscard]] virtual std::vector<StorageEntry> entries() const = 0;
};

// The store kept in memory; values are wiped when replaced or dropped.
class MemoryStorage final : public Storage {
 public:
  [[nodiscard]] std::optional<SecureBytes> get(ByteView key) const override;
  void put(ByteView key, ByteView value) override;
  void erase(ByteView key) override;
  [[nodiscard]] std::vector<StorageEntry> entries() const override;

 private:
  std::map<Bytes, SecureBytes, std::less<>> entries_;
};

// ---- what the engine keeps, and under which keys ----

Bytes signer_storage_key(ByteView signature_public_key);
Bytes key_package_storage_key(ByteView key_package_ref);
Bytes group_storage_key(ByteView group_id);
Bytes external_psk_storage_key(ByteView psk_id);
Bytes resumption_psk_storage_key(ByteView group_id, std::uint64_t epoch);
Bytes own_sent_storage_key(ByteView group_id);
Bytes pending_commit_storage_key(ByteView group_id);

void store_signer(Storage& storage, const SignatureKeyPair& signer);
[[nodiscard]] std::optional<SignatureKeyPair> load_signer(const Storage& storage, ByteView signature_public_key);

// A key package of ours with the private keys a welcome addressed to it needs.
struct StoredKeyPackage {
  KeyPackage key_package;
  SecureBytes init_private_key;
  SecureBytes encryption_private_key;
  TLS_FIELDS(key_package, init_private_key, encryption_private_key)
};
// Stores the bundle under its key package reference; returns that reference.
Bytes store_key_package(Storage& storage, const KeyPackageBundle& bundle);
[[nodiscard]] std::optional<StoredKeyPackage> load_key_package(const Storage& storage, ByteView key_package_ref);
void erase_key_package(Storage& storage, ByteView key_package_ref);

// External pre-shared keys, by psk_id, for welcomes and commits that inject them.
void store_external_psk(Storage& storage, ByteView psk_id, ByteView psk);
// The resumption PSK of a group's epoch, kept for kResumptionEpochsKept epochs (that one
// included): storing an epoch's drops the one that many epochs older.
inline constexpr std::uint64_t kResumptionEpochsKept = 8;
void store_resumption_psk(Storage& storage, ByteView group_id, std::uint64_t epoch, ByteView psk);
// psk_secret for PSKs announced in this order; every one must be held in `storage` (an external
// PSK, or the resumption PSK of a kept epoch for application use), else CryptoCoreError
// (MlsProtocol).
SecureBytes psk_secret_from_storage(const Storage& storage, std::span<const PreSharedKeyID> psks);

// A message we sent, known by the first half of its hash: enough to tell our echoes from the
// rest, and small enough to keep a few hundred per group in every saved state.
using OwnMessageDigest = std::array<std::uint8_t, 16>;
// The digests of the application messages we sent in a group's current epoch, kept beside its
// state so that an echo fetched again after a restore still counts as ours. None stored: erased.
void store_own_sent(Storage& storage, ByteView group_id, std::span<const OwnMessageDigest> digests);
// What store_own_sent kept; nothing for a group that has no such entry or a damaged one.
[[nodiscard]] std::vector<OwnMessageDigest> load_own_sent(const Storage& storage, ByteView group_id);

}  // namespace vez_crypto_core::mls
