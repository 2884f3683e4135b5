/*
 * Checks the base64 and hex codecs in both directions, against known vectors and against malformed
 * text, which decoding answers with an empty optional rather than an exception.
 */
#include "vez_crypto_core/codec.hpp"

#include <gtest/gtest.h>

namespace vez_crypto_core {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, EncodesRfc4648Vectors) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so each amount of padding.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded), bytes_of(plain)) << encoded;
  }
  // FB FF splits into 62, 63 and 60, which reaches the two symbols that differ in the URL-safe
  // alphabet.
  EXPECT_EQ(base64_encode(Bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64, AppendKeepsWhatIsThere) {
  std::string out = "x:";
  base64_encode_append(as_bytes("foob"), out);
  EXPECT_EQ(out, "x:Zm9vYg==");
}

TEST(Base64, DecodingIsStrict) {
  // In Zh== the h is 100001: two bits complete the byte for f and 0001 is left over. Accepting it
  // would give f a second spelling beside Zg==.
  const std::string_view rejected[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zm8",       // padding missing
      "Zh==",      // non-zero trailing bits
      "Zm9=",      // non-zero trailing bits
      "Zm9v\n",    // white space
      "Zm 9v",     // white space inside
      "Zm9v=",     // padding where none is due
      "Zg==Zg==",  // data after padding
      "-_8=",      // URL-safe alphabet
      "Z",         // a single character
      "Zm9v*",     // foreign character
  };
  for (const auto text : rejected) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(Hex, EncodesBothCasesAndDecodesEither) {
  const Bytes bytes{0x00, 0x09, 0x0a, 0xab, 0xf0, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00090aabf0ff");
  EXPECT_EQ(hex_encode_upper(bytes), "00090AABF0FF");
  EXPECT_EQ(hex_decode("00090aabf0ff"), bytes);
  EXPECT_EQ(hex_decode("00090AaBF0fF"), bytes);
  // Empty text is valid and yields an engaged optional holding no bytes.
  EXPECT_EQ(hex_decode(""), Bytes{});
}

TEST(Hex, RejectsOddLengthAndForeignCharacters) {
  for (const std::string_view text : {"abc", "0g", "zz", "ab cd", " ab", "0x00"}) {
    EXPECT_FALSE(hex_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace vez_crypto_core
