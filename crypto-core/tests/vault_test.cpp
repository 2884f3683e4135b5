/*
 * Exercises the password vault from key derivation through encryption to decryption, and the
 * recovery key generator. Derivation is compared with fixed keys, and envelopes are then sealed,
 * altered field by field and opened again, with the exact error text expected for each change.
 * Version 1 envelopes rely on the standard parameters, while version 2 envelopes carry their own.
 * Small helpers turn text into bytes and add the common error prefix, so the tests state only the
 * detail.
 */
#include "vez_crypto_core/vault.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "vez_crypto_core/codec.hpp"
#include "test_support.hpp"

namespace vez_crypto_core::vault {
namespace {

// Cheapest accepted parameters: keeps the tests about envelopes, not about Argon2's cost.
constexpr KdfParams kFast{kMinMemoryKib, kMinIterations};

// Produces an envelope that carries its KDF parameters, which the tests below can remove or
// change.
EncryptedVault fast_envelope(std::string_view password, std::string_view plaintext) {
  return encrypt_vault_with_params(as_bytes(password), as_bytes(plaintext), kFast.memory_kib, kFast.iterations);
}

// Errors from decryption pass through, so the failure tests can wrap this helper as well.
std::string plain_of(std::string_view password, const EncryptedVault& envelope) {
  const Bytes plain = decrypt_vault(as_bytes(password), envelope);
  return {plain.begin(), plain.end()};
}

void expect_vault_error(const auto& call, std::string_view detail) {
  testing::expect_message(call, "Vault error: " + std::string(detail));
}

TEST(VaultKey, MatchesTheArgon2idReference) {
  // Expected keys from the reference Argon2 implementation (argon2 -id -p 1 -l 32).
  const struct {
    // The password contains a non-ASCII letter, so the expected key also fixes the byte encoding
    // that goes into the hash.
    std::string_view password;
    KdfParams params;
    std::string_view key_hex;
  } cases[] = {
      {"pässwort", {8192, 1}, "ab20786626bda64fc21e13d0e9d555641799fe9cde9d520577be1fa9b946603d"},
      {"pässwort", kStrongKdf, "6bc847e6a7b92661195883c3be40a31393e56fdc149d3c80684d6f95a923828d"},
  };
  const std::string_view salt = "saltsaltsaltsalt";
  for (const auto& c : cases) {
    // The salt text is 16 characters long. first<kSaltBytes>() turns it into a view of fixed size,
    // so a shorter text would break its precondition.
    const auto key = derive_vault_key(as_bytes(c.password), as_bytes(salt).first<kSaltBytes>(), c.params.memory_kib,
                                      c.params.iterations);
    EXPECT_EQ(hex_encode(key.view()), c.key_hex) << c.params.memory_kib;
  }
  const auto standard = derive_vault_key(as_bytes("correct horse"), as_bytes("0123456789abcdef").first<kSaltBytes>(),
                                         kStandardKdf.memory_kib, kStandardKdf.iterations);
  EXPECT_EQ(hex_encode(standard.view()), "ae4d8c8b713876044c8347c76986a9b5655944aaacfffe9bea4dff9e7b6a1899");
}

TEST(VaultKey, RefusesParametersOutsideTheAcceptedRange) {
  const std::array<std::uint8_t, kSaltBytes> salt{};
  // The values sit just outside the limits: 8191 KiB is one too few, 0 and 17 iterations miss the
  // range of 1 to 16, and 1048577 KiB is one more than 1 GiB.
  const KdfParams refused[] = {{8191, 1}, {8192, 0}, {8192, 17}, {1048577, 1}, {0, 0}};
  for (const auto& p : refused) {
    expect_vault_error([&] { (void)derive_vault_key(as_bytes("pw"), salt, p.memory_kib, p.iterations); },
                       "unsupported KDF parameters");
    // Encryption must refuse the same pairs, or it could write an envelope that decryption later
    // rejects.
    expect_vault_error(
        [&] { (void)encrypt_vault_with_params(as_bytes("pw"), as_bytes("x"), p.memory_kib, p.iterations); },
        "unsupported KDF parameters");
  }
}

TEST(Vault, StandardEnvelopeIsVersionOneWithoutParameters) {
  const EncryptedVault envelope = encrypt_vault(as_bytes("pw"), as_bytes("state"));
  EXPECT_EQ(envelope.version, 1);
  EXPECT_FALSE(envelope.kdf_m_kib.has_value());
  EXPECT_FALSE(envelope.kdf_t.has_value());
  // Padded base64 turns every 3 bytes into 4 characters: a 16-byte salt gives 24 and a 24-byte
  // nonce gives 32.
  EXPECT_EQ(envelope.salt_b64.size(), 24u);
  EXPECT_EQ(envelope.nonce_b64.size(), 32u);
  EXPECT_EQ(plain_of("pw", envelope), "state");
}

TEST(Vault, CiphertextIsTheBucketPlusTag) {
  // The plaintext is padded to a bucket before sealing, and the tag adds 16 bytes. 0 and 511 give
  // 512 + 16 = 528, while 512 needs the next bucket and gives 1024 + 16 = 1040.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 528}, {511, 528}, {512, 1040}};
  for (const auto& [length, sealed] : cases) {
    const std::string plaintext(length, 'v');
    const EncryptedVault envelope = fast_envelope("pw", plaintext);
    EXPECT_EQ(base64_decode(envelope.ciphertext_b64)->size(), sealed) << length;
    EXPECT_EQ(plain_of("pw", envelope), plaintext);
  }
}

TEST(Vault, EveryEncryptionIsFresh) {
  const EncryptedVault a = fast_envelope("pw", "same");
  const EncryptedVault b = fast_envelope("pw", "same");
  // Salt and nonce must both differ between two runs with equal input. Each envelope still opens
  // because it carries its own pair.
  EXPECT_NE(a.salt_b64, b.salt_b64);
  EXPECT_NE(a.nonce_b64, b.nonce_b64);
  EXPECT_NE(a.ciphertext_b64, b.ciphertext_b64);
  EXPECT_EQ(plain_of("pw", a), "same");
  EXPECT_EQ(plain_of("pw", b), "same");
}

TEST(Vault, PasswordIsTakenByteForByte) {
  const EncryptedVault envelope = fast_envelope(" Pw ", "x");
  EXPECT_EQ(plain_of(" Pw ", envelope), "x");
  // Trimming or case folding anywhere on the way to the KDF would let one of these variants open
  // the vault. The empty password fails with the same message as a wrong one.
  for (const std::string_view other : {"Pw", " pw ", " Pw  ", ""}) {
    expect_vault_error([&] { (void)plain_of(other, envelope); }, "falsches Passwort oder beschaedigter Tresor");
  }
}

TEST(Vault, VersionOneIgnoresCarriedParameters) {
  EncryptedVault envelope = encrypt_vault(as_bytes("pw"), as_bytes("state"));
  // If decryption used these weaker values, it would derive another key and the tag would fail.
  // Success shows that version 1 sticks to the standard parameters.
  envelope.kdf_m_kib = kFast.memory_kib;
  envelope.kdf_t = kFast.iterations;
  EXPECT_EQ(plain_of("pw", envelope), "state");
}

TEST(Vault, VersionTwoUsesTheCarriedParametersAtTheRangeEdges) {
  // 8192 KiB is the lowest memory accepted and 16 the highest iteration count, so both limits are
  // inclusive.
  const EncryptedVault edge = encrypt_vault_with_params(as_bytes("pw"), as_bytes("edge"), 8192, 16);
  EXPECT_EQ(plain_of("pw", edge), "edge");

  EncryptedVault changed = fast_envelope("pw", "x");
  changed.kdf_t = 2;  // another key: the tag no longer matches
  expect_vault_error([&] { (void)plain_of("pw", changed); }, "falsches Passwort oder beschaedigter Tresor");
  // The iteration count is still wrong too, but the range check comes before any key is derived,
  // so the message changes.
  changed.kdf_m_kib = 8191;
  expect_vault_error([&] { (void)plain_of("pw", changed); }, "unsupported KDF parameters");
}

TEST(Vault, DecryptionChecksInOrder) {
  // Some cases break two things at once, and the expected message then shows which check comes
  // first. The order is version, presence of parameters, base64 of each field, field lengths,
  // parameter range and finally the tag.
  const EncryptedVault good = fast_envelope("pw", "x");
  // Both strings are valid base64 and decode to one byte less than required, so they pass the
  // decoding step and fail only on length.
  const std::string salt15 = base64_encode(Bytes(15, 1));
  const std::string nonce23 = base64_encode(Bytes(23, 1));
  const struct {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, which is why the short salt
    // and nonce are handed in as arguments.
    void (*change)(EncryptedVault&, const std::string&, const std::string&);
    std::string_view detail;
  } cases[] = {
      {"version 3, bad base64",
       [](EncryptedVault& v, auto&, auto&) {
         // The salt is broken as well, so this message proves that the version is checked before
         // any decoding.
         v.version = 3;
         v.salt_b64 = "!";
       },
       "unsupported vault version"},
      {"version 0", [](EncryptedVault& v, auto&, auto&) { v.version = 0; }, "unsupported vault version"},
      {"no memory",
       [](EncryptedVault& v, auto&, auto&) {
         // With both parameters gone, the missing memory value is the one reported.
         v.kdf_m_kib.reset();
         v.kdf_t.reset();
       },
       "missing kdf_m_kib"},
      {"no iterations",
       [](EncryptedVault& v, auto&, auto&) {
         v.kdf_t.reset();
         v.salt_b64 = "!";
       },
       "missing kdf_t"},
      {"unpadded salt", [](EncryptedVault& v, auto&, auto&) { v.salt_b64.erase(v.salt_b64.find('=')); },
       "invalid salt"},
      {"bad nonce",
       [](EncryptedVault& v, auto& s15, auto&) {
         // The salt is too short but decodes, while the nonce grows to 33 characters and does not.
         // Reporting the nonce shows that all fields are decoded before lengths are compared.
         v.salt_b64 = s15;
         v.nonce_b64 += "A";
       },
       "invalid nonce"},
      {"bad ciphertext", [](EncryptedVault& v, auto&, auto&) { v.ciphertext_b64 += "="; }, "invalid ciphertext"},
      {"short salt",
       [](EncryptedVault& v, auto& s15, auto& n23) {
         // Both lengths are wrong here, and the salt is reported first.
         v.salt_b64 = s15;
         v.nonce_b64 = n23;
       },
       "salt must be 16 bytes"},
      {"short nonce", [](EncryptedVault& v, auto&, auto& n23) { v.nonce_b64 = n23; }, "nonce must be 24 bytes"},
      {"range before tag", [](EncryptedVault& v, auto&, auto&) { v.kdf_t = 17; }, "unsupported KDF parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptedVault changed = good;
    // Each case starts from a new copy of the good envelope, so changes do not add up.
    c.change(changed, salt15, nonce23);
    expect_vault_error([&] { (void)plain_of("pw", changed); }, c.detail);
  }
}

TEST(Vault, AnyFlippedBitFailsAsWrongPasswordOrDamage) {
  const EncryptedVault good = fast_envelope("pw", "secret state");
  const Bytes sealed = *base64_decode(good.ciphertext_b64);
  // The 12-byte text seals to 528 bytes, so the flipped positions are 0, 264 and 527: start,
  // middle and end.
  for (const std::size_t position : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
    Bytes damaged = sealed;
    damaged[position] ^= 0x01;
    EncryptedVault changed = good;
    changed.ciphertext_b64 = base64_encode(damaged);
    expect_vault_error([&] { (void)plain_of("pw", changed); }, "falsches Passwort oder beschaedigter Tresor");
  }
  EncryptedVault truncated = good;
  // 15 bytes cannot even hold the 16-byte tag. This must look like any other failed decryption,
  // not like a separate length error.
  truncated.ciphertext_b64 = base64_encode(Bytes(sealed.begin(), sealed.begin() + 15));
  expect_vault_error([&] { (void)plain_of("pw", truncated); }, "falsches Passwort oder beschaedigter Tresor");
}

TEST(RecoveryKey, IsSixteenGroupsOfFourUpperCaseHexDigits) {
  const std::regex pattern("^[0-9A-F]{4}(-[0-9A-F]{4}){15}$");
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string key = generate_recovery_key();
    // 16 groups of 4 digits and 15 hyphens make 64 + 15 = 79 characters.
    EXPECT_EQ(key.size(), 79u);
    EXPECT_TRUE(std::regex_match(key, pattern)) << key;
    seen.insert(key);
  }
  // The set drops repeats, so a size of 8 means that all generated keys differ.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace vez_crypto_core::vault
