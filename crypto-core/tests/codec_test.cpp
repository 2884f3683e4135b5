#include "vez_crypto_core/codec.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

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

// libsodium's strict standard-alphabet codec is the reference: every byte string encodes the
// same, and every text is accepted or refused the same, with the same bytes.
std::optional<Bytes> sodium_decoded(std::string_view text) {
  Bytes out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

TEST(Base64, EncodesAsLibsodiumForEveryLength) {
  std::mt19937 random(7);
  for (std::size_t n = 0; n < 300; ++n) {
    Bytes plain(n);
    for (auto& b : plain) b = static_cast<std::uint8_t>(random());
    std::string expected(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(expected.data(), expected.size(), plain.data(), n, sodium_base64_VARIANT_ORIGINAL);
    expected.pop_back();
    ASSERT_EQ(base64_encode(plain), expected) << n;
    ASSERT_EQ(base64_decode(expected), plain) << n;
  }
}

TEST(Base64, AcceptsAndRefusesExactlyWhatLibsodiumDoesInAscii) {
  // Every character class the decoder tells apart and its neighbours in ASCII.
  const std::string alphabet = std::string("AQZagz09+/=@[`{*,.-_ \n\x7f") + '\0';
  std::vector<std::string> texts;
  for (char a : alphabet)  // every text of four characters, alone and after a valid group
    for (char b : alphabet)
      for (char c : alphabet)
        for (char d : alphabet) {
          texts.push_back({a, b, c, d});
          texts.push_back(std::string("Zm9v") + a + b + c + d);
        }
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {  // longer texts, mostly of valid characters
    std::string text(random() % 25, 'A');
    for (auto& c : text) c = random() % 8 == 0 ? alphabet[random() % alphabet.size()] : "Zm9vYmFy+/"[random() % 10];
    texts.push_back(text);
  }
  for (const auto& text : texts) ASSERT_EQ(base64_decode(text), sodium_decoded(text)) << testing::PrintToString(text);
}

// libsodium 1.0.18 reads every byte from 0x80 up as "/" where char is signed; none is base64.
TEST(Base64, RefusesEveryByteBeyondAscii) {
  for (int c = 0x80; c <= 0xff; ++c) {
    for (std::string text : {"AAA?", "Zm9vAA?=", "?AAA"}) {
      text[text.find('?')] = static_cast<char>(c);
      EXPECT_FALSE(base64_decode(text).has_value()) << testing::PrintToString(text);
    }
  }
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
