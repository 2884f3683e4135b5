/*
 * Replays a commit from the interop vectors through the transcript hash chain: the earlier interim
 * hash and the commit give the confirmed hash, which together with the confirmation tag gives the
 * next interim hash.
 */
#include "mls/transcript_hash.hpp"

#include <gtest/gtest.h>

#include "mls/key_schedule.hpp"
#include "vectors.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(TranscriptHashVectors, ConfirmedAndInterimHashesMatch) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "transcript-hashes.json");
  const int ran = testing::for_each_entry_of_suite(vectors, kCipherSuite, [&](const nlohmann::json& v) {
    const auto encoded = from_hex(v["authenticated_content"]);
    auto content = tls::decode<AuthenticatedContent>(encoded);
    EXPECT_EQ(tls::encode(content), encoded);
    // A failed ASSERT leaves only this lambda call, so the entry still counts in ran.
    ASSERT_EQ(content.content.content_type(), ContentType::commit);

    auto confirmed = confirmed_transcript_hash(from_hex(v["interim_transcript_hash_before"]), content);
    EXPECT_EQ(to_hex(confirmed), v["confirmed_transcript_hash_after"]);
    // The tag is checked against the newly computed confirmed hash, so an error there shows up
    // here too.
    EXPECT_TRUE(confirmation_tag_valid(from_hex(v["confirmation_key"]), confirmed, content.auth.confirmation_tag));
    EXPECT_EQ(to_hex(interim_transcript_hash(confirmed, content.auth.confirmation_tag)),
              v["interim_transcript_hash_after"]);
  });
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace vez_crypto_core::mls
