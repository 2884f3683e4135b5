/*
 * Checks that padding appends a marker byte and then zeros up to a bucket size, and that unpadding
 * finds the marker again from the end. A parameterised test walks the bucket edges, comparing the
 * padded block, the size calculation and the round trip. Separate tests feed the unpadding
 * hand-made blocks, both valid and malformed. All malformed blocks must give the same error kind
 * and text.
 */
#include "vez_crypto_core/padding.hpp"

#include <gtest/gtest.h>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::padding {
namespace {

struct BucketCase {
  std::size_t length;
  std::size_t bucket;
};

class BucketSizes : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketSizes, PadsToTheSmallestLargerBucketAndRoundTrips) {
  const auto [length, bucket] = GetParam();
  Bytes plaintext(length, 0x41);
  const Bytes padded = pad_to_bucket(plaintext);
  ASSERT_EQ(padded.size(), bucket);
  EXPECT_EQ(bucket_size(length), bucket);
  EXPECT_EQ(padded[length], kMarker);
  EXPECT_TRUE(std::all_of(padded.begin() + static_cast<std::ptrdiff_t>(length) + 1, padded.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(unpad_from_bucket(padded), plaintext);
}

// The marker needs one byte of its own: 511 + 1 fills 512 exactly, while 512 + 1 moves up to 1024.
// These cases double up to 131072 and then grow by 65536, so 131072 gives 196608 and 200000 gives
// 262144.
INSTANTIATE_TEST_SUITE_P(Edges, BucketSizes,
                         ::testing::Values(BucketCase{0, 512}, BucketCase{1, 512}, BucketCase{511, 512},
                                           BucketCase{512, 1024}, BucketCase{1023, 1024}, BucketCase{1024, 2048},
                                           BucketCase{32767, 32768}, BucketCase{32768, 65536}, BucketCase{65535, 65536},
                                           BucketCase{65536, 131072}, BucketCase{131071, 131072},
                                           BucketCase{131072, 196608}, BucketCase{200000, 262144}));

TEST(Padding, PlaintextEndingInZerosComesBackWhole) {
  // The data holds a 0x80 followed by zeros, which looks like padding. The real marker lands at
  // index 4, and stopping at the last one keeps all four bytes.
  const Bytes plaintext{0x01, 0x80, 0x00, 0x00};
  EXPECT_EQ(unpad_from_bucket(pad_to_bucket(plaintext)), plaintext);
}

TEST(Padding, AcceptsAnyLengthWhoseLastNonZeroByteIsTheMarker) {
  // Blocks of 3 and 1 bytes are no bucket sizes, yet they unpad. A lone marker stands for an empty
  // plaintext.
  EXPECT_EQ(unpad_from_bucket(Bytes{0x05, 0x80, 0x00}), Bytes{0x05});
  EXPECT_EQ(unpad_from_bucket(Bytes{0x80}), Bytes{});
}

TEST(Padding, RejectsMalformedBlocks) {
  // In order: an empty block, zeros without a marker, and blocks whose last non-zero byte is one
  // below or one above the marker value.
  const std::vector<Bytes> malformed{
      {},
      Bytes(512, 0x00),
      {0x41, 0x7f, 0x00, 0x00},
      {0x41, 0x81},
  };
  for (const Bytes& block : malformed) {
    try {
      (void)unpad_from_bucket(block);
      ADD_FAILURE() << "accepted a block of " << block.size() << " bytes";
    } catch (const CryptoCoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InvalidPadding);
      EXPECT_STREQ(e.what(), "Invalid padding");
    }
  }
}

}  // namespace
}  // namespace vez_crypto_core::padding
