/*
 * Derives epoch secrets, combined pre-shared keys and confirmation tags, and compares them with
 * known answers or with altered input. The vector tests run just the entries of kCipherSuite and
 * compare values as hex. Epochs form a chain: the init secret that one epoch produces is the input
 * of the next, so they have to run in order.
 */
#include "mls/key_schedule.hpp"

#include <gtest/gtest.h>

#include "vectors.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(KeyScheduleVectors, EveryEpochMatches) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "key-schedule.json");
  const int ran = testing::for_each_entry_of_suite(vectors, kCipherSuite, [&](const nlohmann::json& v) {
    SecureBytes init_secret(from_hex(v["initial_init_secret"]));
    std::uint64_t epoch_number = 0;
    for (const auto& e : v["epochs"]) {
      SCOPED_TRACE("epoch " + std::to_string(epoch_number));
      GroupContext context;
      context.group_id = from_hex(v["group_id"]);
      // The context takes the number before it is incremented, so the epochs are 0, 1, 2 and so
      // on.
      context.epoch = epoch_number++;
      context.tree_hash = from_hex(e["tree_hash"]);
      context.confirmed_transcript_hash = from_hex(e["confirmed_transcript_hash"]);
      // The encoded context feeds the derivations below, so a mismatch here explains the ones that
      // follow.
      EXPECT_EQ(to_hex(tls::encode(context)), e["group_context"]);

      auto joiner = derive_joiner_secret(init_secret, from_hex(e["commit_secret"]), context);
      EXPECT_EQ(to_hex(joiner), e["joiner_secret"]);
      const auto psk_secret = from_hex(e["psk_secret"]);
      // Has to come before run_key_schedule, which takes the joiner secret by move. Both routes
      // must give the same welcome secret.
      EXPECT_EQ(to_hex(derive_welcome_secret(joiner, psk_secret)), e["welcome_secret"]);
      auto result = run_key_schedule(std::move(joiner), psk_secret, context);
      EXPECT_EQ(to_hex(result.welcome_secret), e["welcome_secret"]);
      EXPECT_EQ(to_hex(result.keys.encryption_secret), e["encryption_secret"]);
      const auto& s = result.keys.secrets;
      EXPECT_EQ(to_hex(s.sender_data_secret), e["sender_data_secret"]);
      EXPECT_EQ(to_hex(s.exporter_secret), e["exporter_secret"]);
      EXPECT_EQ(to_hex(s.external_secret), e["external_secret"]);
      EXPECT_EQ(to_hex(s.confirmation_key), e["confirmation_key"]);
      EXPECT_EQ(to_hex(s.membership_key), e["membership_key"]);
      EXPECT_EQ(to_hex(s.resumption_psk), e["resumption_psk"]);
      EXPECT_EQ(to_hex(s.epoch_authenticator), e["epoch_authenticator"]);
      EXPECT_EQ(to_hex(s.init_secret), e["init_secret"]);
      EXPECT_EQ(to_hex(derive_hpke_key_pair(s.external_secret).public_key), e["external_pub"]);
      const auto& x = e["exporter"];
      EXPECT_EQ(to_hex(mls_export(s.exporter_secret, x["label"].get<std::string>(), from_hex(x["context"]),
                                  x["length"].get<std::size_t>())),
                x["secret"]);

      // The stored form of the epoch secrets restores them exactly.
      auto restored = tls::decode<EpochSecrets>(tls::encode(s));
      EXPECT_EQ(tls::encode(restored), tls::encode(s));
      // s refers into result, which ends with this iteration, so the secret is cloned to carry it
      // into the next epoch.
      init_secret = s.init_secret.clone();
    }
  });
  // Without this count, a file with no entry for the suite would pass without checking anything.
  EXPECT_EQ(ran, 1);
}

TEST(PskSecretVectors, ExternalPsksChainInOrder) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "psk_secret.json");
  const int ran = testing::for_each_entry_of_suite(vectors, kCipherSuite, [&](const nlohmann::json& v) {
    // ids and keys are filled completely before psks is built, because psks points into ids and a
    // later push_back could move the elements.
    std::vector<PreSharedKeyID> ids;
    std::vector<Bytes> keys;
    for (const auto& p : v["psks"]) {
      ids.push_back(PreSharedKeyID{PskType::external, from_hex(p["psk_id"]), {}, {}, 0, from_hex(p["psk_nonce"])});
      keys.push_back(from_hex(p["psk"]));
    }
    std::vector<PskWithId> psks;
    for (std::size_t i = 0; i < ids.size(); ++i) psks.push_back({&ids[i], keys[i]});
    EXPECT_EQ(to_hex(derive_psk_secret(psks)), v["psk_secret"]);
  });
  EXPECT_GT(ran, 0);
}

TEST(KeySchedule, ConfirmationTagChecksEveryByte) {
  const Bytes key(kHashSize, 7);
  const Bytes transcript(kHashSize, 9);
  auto tag = confirmation_tag(key, transcript);
  EXPECT_TRUE(confirmation_tag_valid(key, transcript, tag));
  // Flipping the first and then the last byte exposes a comparison that skips either end.
  for (std::size_t i : {std::size_t{0}, tag.size() - 1}) {
    auto bad = tag;
    bad[i] ^= 1;
    EXPECT_FALSE(confirmation_tag_valid(key, transcript, bad));
  }
  // A tag one byte short is refused although every byte it has is right, so the length counts as
  // well.
  EXPECT_FALSE(confirmation_tag_valid(key, transcript, ByteView(tag).first(tag.size() - 1)));
}

}  // namespace
}  // namespace vez_crypto_core::mls
