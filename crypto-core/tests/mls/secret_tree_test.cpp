/*
 * Compares the per-leaf key ratchets with interop vectors and with hand-written call sequences. A
 * SecretTree grows from one secret and a leaf count: next_key moves a sending ratchet on, key_for
 * gives the key of a chosen generation, and consume discards it. The tree changes as it is used,
 * so the order of calls decides which keys still exist.
 */
#include "mls/secret_tree.hpp"

#include <gtest/gtest.h>

#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(SecretTreeVectors, KeysAndNoncesOfEveryLeafMatch) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "secret-tree.json");
  const int ran = testing::for_each_entry_of_suite(vectors, kCipherSuite, [&](const nlohmann::json& v) {
    const auto& sd = v["sender_data"];
    auto sd_key = sender_data_key(from_hex(sd["sender_data_secret"]), from_hex(sd["ciphertext"]));
    EXPECT_EQ(to_hex(sd_key.key), sd["key"]);
    EXPECT_EQ(to_hex(sd_key.nonce), sd["nonce"]);

    const auto& leaves = v["leaves"];
    SecretTree tree(from_hex(v["encryption_secret"]), LeafCount(static_cast<std::uint32_t>(leaves.size())));
    for (std::uint32_t i = 0; i < leaves.size(); ++i) {
      for (const auto& g : leaves[i]) {
        const auto generation = g["generation"].get<std::uint32_t>();
        // A leaf has two separate ratchets, so one generation number names two keys.
        auto hs = tree.key_for(LeafIndex(i), RatchetType::handshake, generation);
        EXPECT_EQ(to_hex(hs.key), g["handshake_key"]);
        EXPECT_EQ(to_hex(hs.nonce), g["handshake_nonce"]);
        auto app = tree.key_for(LeafIndex(i), RatchetType::application, generation);
        EXPECT_EQ(to_hex(app.key), g["application_key"]);
        EXPECT_EQ(to_hex(app.nonce), g["application_nonce"]);
      }
    }
  });
  // Pins the number of entries for this suite; without it a filter that matched nothing would
  // pass.
  EXPECT_EQ(ran, 3);
}

// Key of a generation as the owner's sending ratchet produces it.
Bytes sent_key(const Bytes& secret, std::uint32_t generation) {
  // A new tree per call starts the ratchet at generation 0, so generation 3 takes four next_key
  // calls (g = 0 to 3) and the last key is returned.
  SecretTree sender(secret, LeafCount(4));
  RatchetKey key;
  for (std::uint32_t g = 0; g <= generation; ++g) key = sender.next_key(LeafIndex(2), RatchetType::application);
  return {key.key.view().begin(), key.key.view().end()};
}

// The steps share one receiver and depend on their order. After generation 9, generation 4 (five
// behind) is still reachable and 2 is lost. The forward limit counts from the next generation, 10:
// 10 + kMaximumForwardDistance passes, and 9 + kMaximumForwardDistance + 2, one further, is
// refused.
TEST(SecretTree, ReceivingWindowFollowsToleranceAndForwardLimit) {
  const Bytes secret(kHashSize, 0x42);
  struct Step {
    std::uint32_t generation;
    bool accepted;
    const char* why;
  };
  // Each step consumes the key it gets.
  const Step steps[] = {
      {3, true, "skipping ahead within the window"},
      {0, true, "earlier generation kept for out-of-order delivery"},
      {0, false, "a used key is gone"},
      {3, false, "a used key is gone (replay)"},
      {1, true, "still kept"},
      {9, true, "jump ahead; generations 4..8 kept, older ones dropped"},
      {2, false, "more than the tolerance behind the newest generation"},
      {4, true, "exactly the tolerance behind"},
      {9 + kMaximumForwardDistance + 2, false, "beyond the maximum forward distance"},
      {10 + kMaximumForwardDistance, true, "at the maximum forward distance"},
  };
  SecretTree receiver(secret, LeafCount(4));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    if (step.accepted) {
      auto key = receiver.key_for(LeafIndex(2), RatchetType::application, step.generation);
      EXPECT_EQ(to_hex(key.key), to_hex(sent_key(secret, step.generation)));
      // key_for alone keeps the key; without this call the second requests for 0 and 3 would
      // succeed.
      receiver.consume(LeafIndex(2), RatchetType::application, step.generation);
    } else {
      EXPECT_THROW(receiver.key_for(LeafIndex(2), RatchetType::application, step.generation), CryptoCoreError);
    }
  }
  EXPECT_THROW(receiver.key_for(LeafIndex(4), RatchetType::application, 0), CryptoCoreError);
}

TEST(SecretTree, KeyStaysUntilConsumedAndStoredFormRestoresPositions) {
  const Bytes secret(kHashSize, 0x17);
  SecretTree tree(secret, LeafCount(8));
  auto first = tree.key_for(LeafIndex(5), RatchetType::handshake, 2);
  auto again = tree.key_for(LeafIndex(5), RatchetType::handshake, 2);  // not consumed yet
  EXPECT_TRUE(first.key.equals(again.key));
  // Takes generation 0 of another leaf's ratchet, so the stored form has a moved sending position
  // to carry.
  tree.next_key(LeafIndex(1), RatchetType::application);

  auto restored = tls::decode<SecretTree>(tls::encode(tree));
  EXPECT_EQ(tls::encode(restored), tls::encode(tree));
  // The two trees hold separate state: both must hand out generation 1 next, and consuming 2 in
  // the first leaves it present in the second.
  for (SecretTree* t : {&tree, &restored}) {
    EXPECT_TRUE(t->key_for(LeafIndex(5), RatchetType::handshake, 0)
                    .key.equals(tree.key_for(LeafIndex(5), RatchetType::handshake, 0).key));
    EXPECT_EQ(t->next_key(LeafIndex(1), RatchetType::application).generation, 1u);
    t->consume(LeafIndex(5), RatchetType::handshake, 2);
    EXPECT_THROW(t->key_for(LeafIndex(5), RatchetType::handshake, 2), CryptoCoreError);
  }
}

}  // namespace
}  // namespace vez_crypto_core::mls
