/*
 * Exercises the key-value store and the typed helpers on top of it, which save signers, key
 * packages and external PSKs and load them again. The helpers share one store and find an entry by
 * a name derived from its public key, reference or id. A missing signer or key package comes back
 * empty, while a mismatched seed or an unavailable PSK throws.
 */
#include "mls/storage.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::to_hex;

TEST(MemoryStorage, PutReplacesEraseRemovesEntriesListEverything) {
  MemoryStorage store;
  const Bytes a{1}, b{2};
  store.put(a, Bytes{10});
  store.put(b, Bytes{20});
  store.put(a, Bytes{11});
  // The second put on the same key wins: 11 is 0b in hex, and the entry count stays at two.
  EXPECT_EQ(to_hex(*store.get(a)), "0b");
  EXPECT_EQ(store.entries().size(), 2u);
  store.erase(b);
  EXPECT_FALSE(store.get(b));
  store.erase(b);  // absent: nothing happens
  auto entries = store.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, a);
}

TEST(Storage, KeyPackagesAndSignersComeBackWithTheirPrivateKeys) {
  MemoryStorage store;
  auto signer = generate_signature_key_pair();
  store_signer(store, signer);
  auto loaded = load_signer(store, signer.public_key);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->seed.equals(signer.seed));
  EXPECT_FALSE(load_signer(store, generate_signature_key_pair().public_key));
  // A seed stored under another key's name is refused, not used.
  auto other = generate_signature_key_pair();
  // The seed is well formed and only its pairing with the name is wrong, so loading has to compare
  // the seed with the requested public key.
  store.put(signer_storage_key(other.public_key), signer.seed);
  EXPECT_THROW(load_signer(store, other.public_key), CryptoCoreError);

  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto bundle = build_key_package(signer, Credential::basic(Bytes{'a'}), now, false);
  auto ref = store_key_package(store, bundle);
  EXPECT_EQ(ref, bundle.key_package.ref());
  auto stored = load_key_package(store, ref);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->key_package, bundle.key_package);
  EXPECT_TRUE(stored->init_private_key.equals(bundle.init_key.private_key));
  EXPECT_TRUE(stored->encryption_private_key.equals(bundle.encryption_key.private_key));
  // The reference returned by the store call is the handle for both loading and erasing.
  erase_key_package(store, ref);
  EXPECT_FALSE(load_key_package(store, ref));
}

TEST(Storage, PskSecretNeedsEveryExternalPsk) {
  MemoryStorage store;
  store_external_psk(store, Bytes{1}, Bytes(32, 7));
  const PreSharedKeyID known{PskType::external, Bytes{1}, {}, {}, 0, Bytes(32, 0)};
  const PreSharedKeyID unknown{PskType::external, Bytes{2}, {}, {}, 0, Bytes(32, 0)};
  const PreSharedKeyID resumption{PskType::resumption, {}, ResumptionPskUsage::application, Bytes{3}, 1, Bytes(32, 0)};
  // An empty list is valid and gives a fixed 32-byte result; the next check shows that one known
  // PSK changes it.
  EXPECT_EQ(to_hex(psk_secret_from_storage(store, {})), std::string(64, '0'));
  EXPECT_NE(to_hex(psk_secret_from_storage(store, std::vector{known})), std::string(64, '0'));
  // One unknown id fails the whole call, even though the id before it can be resolved.
  EXPECT_THROW(psk_secret_from_storage(store, std::vector{known, unknown}), CryptoCoreError);
  EXPECT_THROW(psk_secret_from_storage(store, std::vector{resumption}), CryptoCoreError);
}

}  // namespace
}  // namespace vez_crypto_core::mls
