/*
 * Gives each kind of persisted record its own key prefix and converts between typed values and the
 * flat byte store. Store functions build the key, flatten the value and put it; load functions
 * rebuild the same key and return an empty result when nothing is there. Pre-shared keys are
 * looked up one by one and combined into a single secret. MemoryStorage backs the interface with
 * an ordered map that hands out clones, so callers do not hold references into it.
 */
#include "mls/storage.hpp"

#include <algorithm>

#include "mls/key_schedule.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

// No length or terminator is needed, since the id runs to the end of the key. This holds as long
// as no prefix is the beginning of another, which a new record kind must respect.
Bytes prefixed(std::string_view prefix, ByteView id) {
  Bytes key(prefix.begin(), prefix.end());
  key.insert(key.end(), id.begin(), id.end());
  return key;
}

}  // namespace

std::optional<SecureBytes> MemoryStorage::get(ByteView key) const {
  auto found = entries_.find(Bytes(key.begin(), key.end()));
  if (found == entries_.end()) return std::nullopt;
  return found->second.clone();
}

void MemoryStorage::put(ByteView key, ByteView value) {
  entries_.insert_or_assign(Bytes(key.begin(), key.end()), SecureBytes(value));
}

void MemoryStorage::erase(ByteView key) { entries_.erase(Bytes(key.begin(), key.end())); }

// The map yields entries sorted by key, but the interface promises no order, so callers must not
// rely on it.
std::vector<StorageEntry> MemoryStorage::entries() const {
  std::vector<StorageEntry> out;
  out.reserve(entries_.size());
  for (const auto& [key, value] : entries_) out.push_back({key, value.clone()});
  return out;
}

Bytes signer_storage_key(ByteView signature_public_key) { return prefixed("signer/ed25519/", signature_public_key); }
Bytes key_package_storage_key(ByteView key_package_ref) { return prefixed("key_package/", key_package_ref); }
Bytes group_storage_key(ByteView group_id) { return prefixed("group/", group_id); }
Bytes external_psk_storage_key(ByteView psk_id) { return prefixed("psk/external/", psk_id); }
Bytes own_sent_storage_key(ByteView group_id) { return prefixed("own_sent/", group_id); }
Bytes pending_commit_storage_key(ByteView group_id) { return prefixed("pending_commit/", group_id); }
Bytes resumption_psk_storage_key(ByteView group_id, std::uint64_t epoch) {
  // The epoch first, at a fixed width, keeps the key unambiguous for any group id.
  Bytes key = prefixed("psk/resumption/", {});
  // Most significant byte first, eight bytes in all: epoch 258 gives six zero bytes, then 01 02.
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<std::uint8_t>(epoch >> shift));
  key.insert(key.end(), group_id.begin(), group_id.end());
  return key;
}

// Only the seed is the value; the public key is in the storage key, and load_signer derives the
// pair again.
void store_signer(Storage& storage, const SignatureKeyPair& signer) {
  storage.put(signer_storage_key(signer.public_key), signer.seed);
}

std::optional<SignatureKeyPair> load_signer(const Storage& storage, ByteView signature_public_key) {
  auto seed = storage.get(signer_storage_key(signature_public_key));
  if (!seed) return std::nullopt;
  auto pair = signature_key_pair_from_seed(*seed);
  // Catches a seed that is damaged or filed under another key, which would otherwise sign with an
  // unexpected identity. This throws, while an absent entry gives nullopt.
  if (pair.public_key != Bytes(signature_public_key.begin(), signature_public_key.end())) {
    throw CryptoCoreError::mls("stored signature key does not match its public key");
  }
  return pair;
}

Bytes store_key_package(Storage& storage, const KeyPackageBundle& bundle) {
  auto ref = bundle.key_package.ref();
  // The bundle is const and keeps its private keys, so the stored form gets clones.
  StoredKeyPackage stored{bundle.key_package, bundle.init_key.private_key.clone(),
                          bundle.encryption_key.private_key.clone()};
  SecureBytes encoded(tls::encode(stored));
  storage.put(key_package_storage_key(ref), encoded);
  return ref;
}

// Only absence gives nullopt: a malformed value, or one with trailing bytes, makes decode throw.
std::optional<StoredKeyPackage> load_key_package(const Storage& storage, ByteView key_package_ref) {
  auto value = storage.get(key_package_storage_key(key_package_ref));
  if (!value) return std::nullopt;
  return tls::decode<StoredKeyPackage>(*value);
}

void erase_key_package(Storage& storage, ByteView key_package_ref) {
  storage.erase(key_package_storage_key(key_package_ref));
}

void store_external_psk(Storage& storage, ByteView psk_id, ByteView psk) {
  storage.put(external_psk_storage_key(psk_id), psk);
}

void store_resumption_psk(Storage& storage, ByteView group_id, std::uint64_t epoch, ByteView psk) {
  storage.put(resumption_psk_storage_key(group_id, epoch), psk);
  // Storing epoch 10 drops epoch 2 and leaves 3 to 10. Below 8 there is nothing to drop, and the
  // unsigned subtraction would wrap. Just that one epoch is erased, so the window relies on epochs
  // being stored one after another.
  if (epoch >= kResumptionEpochsKept)
    storage.erase(resumption_psk_storage_key(group_id, epoch - kResumptionEpochsKept));
}

SecureBytes psk_secret_from_storage(const Storage& storage, std::span<const PreSharedKeyID> psks) {
  std::vector<SecureBytes> values;
  std::vector<PskWithId> inputs;
  // The inputs are built from elements of `values`, so the room is reserved up front to keep
  // push_back from relocating elements already used.
  values.reserve(psks.size());
  for (const auto& id : psks) {
    // Reinit and branch resumptions start a new group, which is not done here.
    if (id.psktype == PskType::resumption && id.usage != ResumptionPskUsage::application) {
      throw CryptoCoreError::mls("resumption pre-shared key for a reinit or branch");
    }
    auto value =
        storage.get(id.psktype == PskType::external ? external_psk_storage_key(id.psk_id)
                                                    : resumption_psk_storage_key(id.psk_group_id, id.psk_epoch));
    // One missing key fails the whole call; leaving it out would produce a different secret.
    if (!value) throw CryptoCoreError::mls("unknown pre-shared key");
    values.push_back(std::move(*value));
    // Inputs keep the order of `psks` and point into it, so both must stay in place until the
    // derivation below.
    inputs.push_back({&id, values.back()});
  }
  return derive_psk_secret(inputs);
}

void store_own_sent(Storage& storage, ByteView group_id, std::span<const OwnMessageDigest> digests) {
  const Bytes key = own_sent_storage_key(group_id);
  // An empty list removes the entry, so digests from an earlier call do not linger.
  if (digests.empty()) return storage.erase(key);
  Bytes flat;
  flat.reserve(digests.size() * sizeof(OwnMessageDigest));
  // Digests are joined without count or separator, as their fixed size is enough to split them
  // again: three take 48 bytes.
  for (const auto& digest : digests) flat.insert(flat.end(), digest.begin(), digest.end());
  storage.put(key, flat);
}

std::vector<OwnMessageDigest> load_own_sent(const Storage& storage, ByteView group_id) {
  const auto stored = storage.get(own_sent_storage_key(group_id));
  std::vector<OwnMessageDigest> digests;
  // A length that is no multiple of 16, such as 40, counts as damaged and is treated like a
  // missing entry instead of throwing.
  if (!stored || stored->size() % sizeof(OwnMessageDigest) != 0) return digests;
  const ByteView flat = stored->view();
  digests.resize(flat.size() / sizeof(OwnMessageDigest));
  for (std::size_t i = 0; i < digests.size(); ++i) {
    // Digest i starts at byte 16 * i, so i = 2 covers bytes 32 to 47; the length check above keeps
    // the last slice within the data.
    const auto digest = flat.subspan(i * sizeof(OwnMessageDigest), sizeof(OwnMessageDigest));
    std::copy(digest.begin(), digest.end(), digests[i].begin());
  }
  return digests;
}

}  // namespace vez_crypto_core::mls
