/*
 * Checks `verify_signature`, which takes a base64 key, the raw message bytes and a base64
 * signature and answers true or false. A published Ed25519 vector ties it to the standard. A table
 * of cases built on a fresh libsodium key pair then changes the key, message or signature one at a
 * time. Malformed input has to give false, just like a wrong signature.
 */
#include "vez_crypto_core/signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core {
namespace {

// Expects valid hex, since the decoded result is dereferenced without a check.
Bytes from_hex(std::string_view hex) { return *hex_decode(hex); }

// RFC 8032, section 7.1, test 1: the empty message.
TEST(Signature, AcceptsTheRfc8032Vector) {
  const auto public_key = base64_encode(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  const auto signature =
      base64_encode(from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
                             "cf9b46bd25bf5f0595bbe2465"
                             "5141438e7a100b"));
  EXPECT_TRUE(verify_signature(public_key, {}, signature));
  // The same signature over one byte instead of none must be refused.
  EXPECT_FALSE(verify_signature(public_key, as_bytes("x"), signature));
}

TEST(Signature, RefusesEverythingButTheSignerOverTheSameBytes) {
  // `sodium_init` returns 0 the first time, 1 if the library was already initialised and -1 on
  // failure, so both 0 and 1 are accepted. It has to precede the key generation.
  ASSERT_GE(sodium_init(), 0);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{}, other_public{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{}, other_secret{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  crypto_sign_keypair(other_public.data(), other_secret.data());
  const std::string message = R"({"version":"1.1.0","version_code":14})";
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  // The null argument declines the length output, as a detached signature has a fixed size.
  crypto_sign_detached(signature.data(), nullptr, as_bytes(message).data(), message.size(), secret_key.data());

  const std::string key = base64_encode(public_key);
  const std::string sig = base64_encode(signature);
  std::array<unsigned char, crypto_sign_BYTES> flipped = signature;
  // One flipped bit leaves the length and the base64 form valid, so only the signature check
  // itself can refuse it.
  flipped[10] ^= 0x01;
  struct Case {
    const char* what;
    std::string key;
    std::string message;
    std::string signature;
    bool valid;
  };
  // Only the first row is valid, and each other row departs from it in one argument. For the
  // unpadded row, 64 bytes encode to 88 characters ending in two padding signs; cutting those
  // leaves 86 characters that still spell the same bytes, yet they are refused because the padding
  // is required. The short rows pass 32 of 64 signature bytes and 31 of 32 key bytes, both as
  // well-formed base64, so the decoded length has to be checked.
  const Case cases[] = {
      {"the signed bytes", key, message, sig, true},
      {"other bytes", key, R"({"version":"1.1.0","version_code":15})", sig, false},
      {"one more byte", key, message + " ", sig, false},
      {"another key", base64_encode(other_public), message, sig, false},
      {"a changed signature", key, message, base64_encode(flipped), false},
      {"no signature", key, message, "", false},
      {"a short signature", key, message, base64_encode(ByteView(signature).first(32)), false},
      {"unpadded base64", key, message, sig.substr(0, sig.size() - 2), false},
      {"a short key", base64_encode(ByteView(public_key).first(31)), message, sig, false},
      {"a key that is not base64", "not a key", message, sig, false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_signature(c.key, as_bytes(c.message), c.signature), c.valid) << c.what;
}

}  // namespace
}  // namespace vez_crypto_core
