/*
 * Exercises the JSON text boundary for vaults, invites and files, checking exact record shapes and
 * exact failure texts as well as round trips. Text goes through an encrypting call, the record is
 * matched or altered as JSON, and the matching decrypting call must return the plaintext or throw
 * the expected message. Where a plaintext must be bytes that are not valid text, the tests encrypt
 * one layer lower and only decrypt through the boundary. The last test opens stored records
 * instead of fresh ones, so it catches a format change that a round trip would miss.
 */
#include "vez_crypto_core/boundary.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/file_crypto.hpp"
#include "vez_crypto_core/invite.hpp"
#include "vez_crypto_core/vault.hpp"

namespace vez_crypto_core::boundary {
namespace {

using testing::expect_message;

// A cheap version 2 envelope (8192 KiB, 1 pass) around arbitrary bytes.
std::string fast_envelope_json(std::string_view password, ByteView plaintext) {
  // Takes raw bytes, so the UTF-8 test can seal plaintexts that are not text. The low cost matters
  // because the failure tables may derive a key for each row.
  return vault::to_json(vault::encrypt_vault_with_params(as_bytes(password), plaintext, 8192, 1));
}

TEST(VaultJson, WritesCompactRecordsInKeyOrder) {
  // The lengths fix the decoded sizes: 22 characters plus "==" are 16 salt bytes, 32 characters
  // are 24 nonce bytes, and 704 unpadded characters are 704 / 4 * 3 = 528 ciphertext bytes. An
  // empty plaintext already fills those 528 bytes.
  const std::regex standard(
      R"(^\{"version":1,"salt_b64":"[A-Za-z0-9+/]{22}==","nonce_b64":"[A-Za-z0-9+/]{32}","ciphertext_b64":"[A-Za-z0-9+/]{704}"\}$)");
  EXPECT_TRUE(std::regex_match(encrypt_vault_json("pw", ""), standard));

  const std::string strong = encrypt_vault_strong_json("pw", "pin slot");
  // Version 2 appends its two cost settings after the ciphertext. The anchored pattern also fails
  // on a changed key order, an added key or any whitespace.
  const std::regex strong_shape(
      R"(^\{"version":2,"salt_b64":"[^"]{24}","nonce_b64":"[^"]{32}","ciphertext_b64":"[^"]+","kdf_m_kib":65536,"kdf_t":3\}$)");
  EXPECT_TRUE(std::regex_match(strong, strong_shape)) << strong;
  // The reader picks the scheme from the record's own version, so one call opens both kinds.
  EXPECT_EQ(decrypt_vault_json("pw", strong), "pin slot");
}

TEST(VaultJson, RoundTripsUnicodeText) {
  const std::string text = "Grüße, Tresor 🗝 \u00e9";
  EXPECT_EQ(decrypt_vault_json("pässwort", encrypt_vault_json("pässwort", text)), text);
}

TEST(VaultJson, ReadingFailuresCarryTheParserText) {
  const std::string good = fast_envelope_json("pw", as_bytes("x"));
  const nlohmann::json parsed = nlohmann::json::parse(good);
  // Parses the good record afresh on each call, so changes never pile up from row to row. Keys the
  // record already has keep their position.
  const auto with = [&](const char* key, const nlohmann::json& value) {
    nlohmann::ordered_json changed = nlohmann::ordered_json::parse(good);
    changed[key] = value;
    return changed.dump();
  };
  const auto without = [&](const char* key) {
    nlohmann::ordered_json changed = nlohmann::ordered_json::parse(good);
    changed.erase(key);
    return changed.dump();
  };
  // Needed as raw text for the duplicate row: a JSON object holds a key once, so the repeat has to
  // be spliced into the string by hand.
  const std::string salt = parsed["salt_b64"];
  // Rows run from broken syntax through wrong shape to values the vault itself refuses; only the
  // last kind has the "Vault error: " prefix. 256 and 4294967296 are each one above the largest
  // allowed value, and 1.0 is refused because it is a float despite its whole value. A null
  // kdf_m_kib counts as absent, so it is reported as missing and not as a wrong type.
  const struct {
    std::string json;
    std::string_view message;
  } cases[] = {
      {"{",
       "parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected "
       "string literal"},
      {"[]", "invalid type: expected a JSON object"},
      {without("salt_b64"), "missing field `salt_b64`"},
      {without("version"), "missing field `version`"},
      {with("nonce_b64", 5), "invalid type for `nonce_b64`: expected a string"},
      {with("version", 256), "invalid type for `version`: expected an integer from 0 to 255"},
      {with("version", -1), "invalid type for `version`: expected an integer from 0 to 255"},
      {with("version", 1.0), "invalid type for `version`: expected an integer from 0 to 255"},
      {with("kdf_t", "3"), "invalid type for `kdf_t`: expected an unsigned 32-bit integer"},
      {with("kdf_m_kib", 4294967296ULL), "invalid type for `kdf_m_kib`: expected an unsigned 32-bit integer"},
      {good.substr(0, good.size() - 1) + R"(,"salt_b64":")" + salt + R"("})", "duplicate field `salt_b64`"},
      {with("kdf_m_kib", nullptr), "Vault error: missing kdf_m_kib"},
      {with("version", 3), "Vault error: unsupported vault version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    expect_message([&] { (void)decrypt_vault_json("pw", c.json); }, c.message);
  }
}

TEST(VaultJson, IgnoresUnknownKeysAndRefusesRepeatsInNestedObjects) {
  const std::string good = fast_envelope_json("pw", as_bytes("x"));
  // Cutting the final brace lets another member be appended. The key "a" occurs twice here but in
  // two different objects, which is allowed.
  const std::string extra = good.substr(0, good.size() - 1) + R"(,"note":{"a":1,"b":[{"a":2}]}})";
  EXPECT_EQ(decrypt_vault_json("pw", extra), "x");
  // Now both "a" keys sit in one object. The repeat is refused even though it lies under a key the
  // reader otherwise ignores.
  const std::string repeated = good.substr(0, good.size() - 1) + R"(,"note":{"a":1,"a":2}})";
  expect_message([&] { (void)decrypt_vault_json("pw", repeated); }, "duplicate field `a`");
}

TEST(VaultJson, PlaintextMustBeUtf8) {
  // In order: a byte that UTF-8 never uses, an overlong form of zero, a surrogate half, a sequence
  // cut short, and a code point above U+10FFFF.
  const Bytes invalid_cases[] = {
      {0x41, 0xff}, {0xc0, 0x80}, {0xed, 0xa0, 0x80}, {0xe2, 0x82}, {0xf4, 0x90, 0x80, 0x80}};
  for (const Bytes& bytes : invalid_cases) {
    const std::string json = fast_envelope_json("pw", bytes);
    std::ostringstream expected;
    // The reported offset is where the bad sequence starts, not where it is noticed. Only the
    // first case has a valid byte in front ("A"), so it gives 1 and the others give 0.
    expected << "invalid utf-8 sequence at byte " << (bytes[0] == 0x41 ? 1 : 0);
    expect_message([&] { (void)decrypt_vault_json("pw", json); }, expected.str());
  }
  // A well-formed four-byte sequence, U+1F5DD, must still pass, so the check does not simply
  // refuse high lead bytes.
  EXPECT_EQ(decrypt_vault_json("pw", fast_envelope_json("pw", as_bytes("\xf0\x9f\x97\x9d"))), "\xf0\x9f\x97\x9d");
}

TEST(InviteJson, TicketAndPayloadThroughTheBoundary) {
  const nlohmann::ordered_json ticket = nlohmann::ordered_json::parse(generate_invite_ticket_json());
  ASSERT_EQ(ticket.size(), 3u);
  EXPECT_EQ(ticket.begin().key(), "mailbox_id");
  const std::string key = ticket["sym_key_hex"];
  const std::string payload = encrypt_invite_payload_b64(key, "{}");
  // A two-byte plaintext gives 736 characters, so the length is set by padding and overhead far
  // more than by the content.
  EXPECT_EQ(payload.size(), 736u);
  EXPECT_EQ(decrypt_invite_payload_json(key, payload), "{}");

  // The byte-level call accepts what the text boundary would not carry. 0x22 is valid alone and
  // 0xfe is not, hence byte 1.
  const std::string not_utf8 = invite::encrypt_invite_payload(key, Bytes{0x22, 0xfe});
  expect_message([&] { (void)decrypt_invite_payload_json(key, not_utf8); }, "invalid utf-8 sequence at byte 1");
}

TEST(FileJson, BundleCarriesTheCiphertextAsBase64) {
  const Bytes contents(70000, 0x5a);
  const nlohmann::ordered_json bundle = nlohmann::ordered_json::parse(encrypt_file_bytes_json(contents));
  // Collected from an ordered parse; a plain nlohmann::json would sort the keys and hide their
  // written order.
  std::vector<std::string> keys;
  for (const auto& item : bundle.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"key_b64", "nonce_b64", "sha256_hex", "original_size", "ciphertext_b64"}));
  EXPECT_EQ(bundle["original_size"], 70000);
  const auto ciphertext = base64_decode(bundle["ciphertext_b64"].get<std::string>());
  ASSERT_TRUE(ciphertext.has_value());
  // 70000 bytes become 131072 + 16, and 131072 is the next power of two above the content.
  EXPECT_EQ(ciphertext->size(), 131088u);
  // The original size is not passed in, yet exactly 70000 bytes must come back, so the padding has
  // to be removable without it.
  EXPECT_EQ(file::decrypt_file(*ciphertext, bundle["key_b64"].get<std::string>(),
                               bundle["nonce_b64"].get<std::string>(), bundle["sha256_hex"].get<std::string>()),
            contents);
}

// The same fixture file is opened by the WebAssembly suite, so both builds read one format.
TEST(CrossBuildFixtures, OpenEveryRecord) {
  // The path is a macro that the build must define; without it this test does not compile.
  std::ifstream in(KZ_CROSS_BUILD_FIXTURES);
  ASSERT_TRUE(in.good());
  const nlohmann::json f = nlohmann::json::parse(in);
  const std::string password = f["vault_password"];
  // Both vault versions were sealed with the same password and text, so the two results are
  // compared with one expected value.
  EXPECT_EQ(decrypt_vault_json(password, f["vault_v1"].get<std::string>()), f["vault_plaintext"]);
  EXPECT_EQ(decrypt_vault_json(password, f["vault_v2"].get<std::string>()), f["vault_plaintext"]);
  EXPECT_EQ(decrypt_invite_payload_json(f["invite_key_hex"].get<std::string>(), f["invite_payload"].get<std::string>()),
            f["invite_plaintext"]);
  EXPECT_EQ(file::decrypt_file(*base64_decode(f["file_ciphertext_b64"].get<std::string>()),
                               f["file_key_b64"].get<std::string>(), f["file_nonce_b64"].get<std::string>(),
                               f["file_sha256_hex"].get<std::string>()),
            *base64_decode(f["file_plaintext_b64"].get<std::string>()));
}

}  // namespace
}  // namespace vez_crypto_core::boundary
