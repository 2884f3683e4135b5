/*
 * Checks the binary codec in both directions: variable-length integers first, then whole structs,
 * then limits on what a decode may allocate. Writer and Reader handle single values, while encode
 * and decode walk the fields a type lists in TLS_FIELDS. Decoding is strict, so leftover, missing
 * or non-canonical bytes raise DecodeError.
 */
#include "mls/tls_codec.hpp"

#include <gtest/gtest.h>

#include "mls/ratchet_tree.hpp"
#include "vectors.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

// Holds one field of each wire shape: fixed-width integer, byte vector, optional and nested
// vector. The order in TLS_FIELDS is the order on the wire.
struct Sample {
  std::uint16_t kind = 0;
  tls::Bytes payload;
  std::optional<std::uint32_t> extra;
  std::vector<tls::Bytes> list;
  TLS_FIELDS(kind, payload, extra, list)
  bool operator==(const Sample&) const = default;
};

TEST(TlsCodec, VarintEncodingsFromTheRfc) {
  struct Case {
    std::uint64_t value;
    const char* hex;
  };
  // The top two bits of the first byte give the length, so values sit on both sides of the limits
  // 63 and 16383. For example 15293 is 3bbd, and the two-byte mark 40 turns it into 7bbd.
  for (const auto& c : {Case{37, "25"}, Case{15293, "7bbd"}, Case{494878333, "9d7f3e7d"}, Case{0, "00"}, Case{63, "3f"},
                        Case{64, "4040"}, Case{16383, "7fff"}, Case{16384, "80004000"}}) {
    tls::Writer w;
    w.varint(c.value);
    EXPECT_EQ(to_hex(w.bytes()), c.hex);
    auto bytes = from_hex(c.hex);
    tls::Reader r(bytes);
    EXPECT_EQ(r.varint(), c.value);
    EXPECT_TRUE(r.empty());
  }
}

TEST(TlsCodec, RejectsMalformedVarints) {
  // In turn: a reserved length mark, the value 1 in two and in four bytes, 16383 in four bytes
  // where two suffice, a cut-off value, and no input.
  for (const char* hex : {"c0", "4001", "80000001", "80003fff", "40", ""}) {
    auto bytes = from_hex(hex);
    tls::Reader r(bytes);
    EXPECT_THROW(r.varint(), tls::DecodeError) << hex;
  }
  tls::Writer w;
  EXPECT_THROW(w.varint(tls::kMaxVarint + 1), std::length_error);
}

TEST(TlsCodec, StructRoundTripAndStrictDecoding) {
  Sample s{0x0102, {0xaa, 0xbb}, 7, {{1}, {}, {2, 3}}};
  auto bytes = tls::encode(s);
  // Reads as 0102, then 02 aabb, then 01 00000007, then a list body of 06 bytes: 01 01, 00, 02
  // 0203.
  EXPECT_EQ(to_hex(bytes), "010202aabb010000000706010100020203");
  EXPECT_EQ(tls::decode<Sample>(bytes), s);

  auto trailing = bytes;
  trailing.push_back(0);
  EXPECT_THROW(tls::decode<Sample>(trailing), tls::DecodeError);
  auto truncated = bytes;
  truncated.pop_back();
  EXPECT_THROW(tls::decode<Sample>(truncated), tls::DecodeError);
  auto bad_optional = bytes;
  // Offset 5 comes after two bytes of kind, one length byte and two payload bytes.
  bad_optional[5] = 2;  // presence byte of `extra`
  EXPECT_THROW(tls::decode<Sample>(bad_optional), tls::DecodeError);
}

TEST(TlsCodec, DecodedSizeStaysInProportionToTheInput) {
  // Two million blank tree nodes: one byte each on the wire, an object of some hundred bytes
  // each once decoded. The decode stops long before the heap holds them all.
  tls::Writer w;
  w.vector_body([](tls::Writer& body) {
    for (int i = 0; i < 2'000'000; ++i) body.u8(0);
  });
  // Catches by hand because the message matters: another DecodeError, such as one for a malformed
  // tree, must not count as a pass.
  try {
    (void)tls::decode<RatchetTree>(w.bytes());
    FAIL() << "decoded";
  } catch (const tls::DecodeError& e) {
    EXPECT_STREQ(e.what(), "decoded size out of proportion to the input");
  }
}

TEST(TlsCodec, NestedVectorsGetTheirLengthPrefixes) {
  // 70 is past the one-byte limit of 63, and 20000 is past the two-byte limit of 16383.
  const Sample sample{7, tls::Bytes(70, 1), 9, {tls::Bytes(20000, 2), {}}};
  const auto encoded = tls::encode(sample);
  EXPECT_EQ(tls::decode<Sample>(encoded), sample);
  // 2 + (2 + 70) + (1 + 4) + (4 + (4 + 20000) + 1): prefixes of 1, 2 and 4 bytes
  EXPECT_EQ(encoded.size(), 20088u);
}

}  // namespace
}  // namespace vez_crypto_core::mls
