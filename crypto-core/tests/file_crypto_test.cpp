/*
 * Tests sealing a file into a bundle of ciphertext, key, nonce and digest, and opening it again.
 * The sizes show that plaintext is padded to a bucket before encryption, while the digest covers
 * the file alone. The tests alter one or more parts of a bundle and expect a particular message,
 * which also settles the order of the checks in decrypt_file.
 */
#include "vez_crypto_core/file_crypto.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core::file {
namespace {

using testing::expect_message;

// SHA-256 of no bytes at all, so an empty file must be hashed before padding is added.
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Bytes file_of(std::size_t size) {
  Bytes file(size);
  // Gives 7, 38, 69 and so on modulo 256. As 31 is odd, the pattern repeats only after 256 bytes,
  // so shifted or swapped content would show.
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return file;
}

// The digest is a separate argument so that a test can pass one other than the bundle's own.
Bytes open(const EncryptedFileBundle& bundle, std::string_view sha256_hex) {
  return decrypt_file(bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, sha256_hex);
}

TEST(FileCrypto, CiphertextSizeFollowsTheBucket) {
  // Each sealed size is a power of two plus a 16-byte tag, starting at 512 + 16 = 528. Padding
  // takes at least one byte: 65535 still fits 65536, but 65536 moves up to 131072 + 16 = 131088.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 528}, {1, 528}, {65535, 65552}, {65536, 131088}, {200000, 262160}};
  for (const auto& [size, sealed] : cases) {
    const Bytes file = file_of(size);
    const EncryptedFileBundle bundle = encrypt_file(file);
    EXPECT_EQ(bundle.ciphertext.size(), sealed) << size;
    EXPECT_EQ(bundle.original_size, size);
    EXPECT_EQ(open(bundle, bundle.sha256_hex), file);
  }
}

TEST(FileCrypto, EmptyFileCarriesTheDigestOfNothing) {
  const EncryptedFileBundle bundle = encrypt_file({});
  EXPECT_EQ(bundle.sha256_hex, kEmptySha256);
  EXPECT_EQ(base64_decode(bundle.key_b64)->size(), 32u);
  EXPECT_EQ(base64_decode(bundle.nonce_b64)->size(), 24u);
  EXPECT_TRUE(open(bundle, kEmptySha256).empty());
}

TEST(FileCrypto, FreshKeyAndNonceForEveryFile) {
  const Bytes file = file_of(1000);
  const EncryptedFileBundle a = encrypt_file(file);
  const EncryptedFileBundle b = encrypt_file(file);
  EXPECT_NE(a.key_b64, b.key_b64);
  EXPECT_NE(a.nonce_b64, b.nonce_b64);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  // The digest depends on the content alone, so it stays equal while everything random differs.
  EXPECT_EQ(a.sha256_hex, b.sha256_hex);
}

TEST(FileCrypto, DigestMayBeUpperCase) {
  const Bytes file = file_of(4000);
  const EncryptedFileBundle bundle = encrypt_file(file);
  std::string upper = bundle.sha256_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(open(bundle, upper), file);
}

TEST(FileCrypto, DecryptionChecksInOrder) {
  const EncryptedFileBundle bundle = encrypt_file(file_of(3000));
  const EncryptedFileBundle other = encrypt_file(file_of(10));
  Bytes flipped = bundle.ciphertext;
  flipped[100] ^= 0x04;
  const Bytes truncated(bundle.ciphertext.begin(), bundle.ciphertext.end() - 1);
  const std::string key31 = base64_encode(Bytes(31, 1));
  // Several rows carry more than one defect, and the expected message shows which check comes
  // first: key text, nonce text, sizes, authentication, digest text, digest value. The bad nonce
  // row also has a 31-byte key, and the flipped bit row a digest that is not hex. Dropping one
  // digest character leaves 63, which is not valid hex; dropping two leaves 31 well-formed bytes,
  // which count as a mismatch.
  const struct {
    const char* name;
    Bytes ciphertext;
    std::string key, nonce, digest;
    std::string_view message;
  } cases[] = {
      {"unpadded key", bundle.ciphertext, bundle.key_b64.substr(0, 43), "!", "",
       "Cryptographic error: invalid file key b64"},
      {"bad nonce", bundle.ciphertext, key31, bundle.nonce_b64 + "=", "",
       "Cryptographic error: invalid file nonce b64"},
      {"31-byte key", bundle.ciphertext, key31, bundle.nonce_b64, "",
       "Cryptographic error: invalid file key/nonce size"},
      {"23-byte nonce", bundle.ciphertext, bundle.key_b64, base64_encode(Bytes(23, 1)), "",
       "Cryptographic error: invalid file key/nonce size"},
      {"flipped bit", flipped, bundle.key_b64, bundle.nonce_b64, "zz",
       "Cryptographic error: file decryption / auth tag failed"},
      {"truncated", truncated, bundle.key_b64, bundle.nonce_b64, bundle.sha256_hex,
       "Cryptographic error: file decryption / auth tag failed"},
      {"other key", bundle.ciphertext, other.key_b64, bundle.nonce_b64, bundle.sha256_hex,
       "Cryptographic error: file decryption / auth tag failed"},
      {"empty blob",
       {},
       bundle.key_b64,
       bundle.nonce_b64,
       bundle.sha256_hex,
       "Cryptographic error: file decryption / auth tag failed"},
      {"odd digest", bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, bundle.sha256_hex.substr(1),
       "Cryptographic error: invalid expected SHA-256 hex"},
      {"other digest", bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, other.sha256_hex,
       "Cryptographic error: file SHA-256 integrity mismatch"},
      {"short digest", bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, bundle.sha256_hex.substr(2),
       "Cryptographic error: file SHA-256 integrity mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_message([&] { (void)decrypt_file(c.ciphertext, c.key, c.nonce, c.digest); }, c.message);
  }
}

TEST(FileCrypto, JsonKeepsTheRecordOrder) {
  // The five bytes of hello give original_size 5, the unpadded length, written as a number and not
  // as text.
  const EncryptedFileBundle bundle = encrypt_file(as_bytes("hello"));
  EXPECT_EQ(to_json(bundle), R"({"key_b64":")" + bundle.key_b64 + R"(","nonce_b64":")" + bundle.nonce_b64 +
                                 R"(","sha256_hex":")" + bundle.sha256_hex +
                                 R"(","original_size":5,"ciphertext_b64":")" + base64_encode(bundle.ciphertext) +
                                 R"("})");
}

}  // namespace
}  // namespace vez_crypto_core::file
