/*
 * Exercises identity handling in the client core: deriving an inbox id from a key, trimming
 * display names, reading member identities out of MLS credentials, and the profile and binding
 * proof of a VezClient. The first groups run tables of inputs through free functions and compare
 * with fixed results. The profile tests create clients whose ids differ from run to run, so they
 * check shapes and relations between fields instead of literals. The proof is verified with
 * libsodium directly, so the test does not rely on the core's own verification.
 */
#include "vez_crypto_core/client/identity.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "client/credential_identity.hpp"
#include "vez_crypto_core/client/client_boundary.hpp"
#include "vez_crypto_core/client/vez_client.hpp"
#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core::client {
namespace {

// Yields the bytes 0, 1, 2 up to 31, a fixed key that lets the expected inbox id be written as a
// literal.
Bytes counting_key() {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

TEST(InboxId, IsTheTruncatedLabelledDigestInLowercaseHex) {
  // The 40 hex digits stand for 20 bytes. Any change to how the id is derived breaks this literal,
  // and ids derived earlier from the same keys would stop matching as well.
  EXPECT_EQ(derive_inbox_id(counting_key()), "76f0c64eecccda767fd8d352f668998527158811");
  Bytes other = counting_key();
  // Changes one bit of the last byte, which shows that the end of the key reaches the digest too.
  other[31] ^= 1;
  EXPECT_NE(derive_inbox_id(other), derive_inbox_id(counting_key()));
}

TEST(InboxId, BindingIsExactAndCaseSensitive) {
  const Bytes key = counting_key();
  const std::string id = derive_inbox_id(key);
  std::string upper = id;
  // std::toupper needs a value that fits unsigned char, hence the inner cast. The id contains the
  // letters a to f, so the upper-case text really differs from it.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Bytes other = key;
  other[0] ^= 1;
  const struct {
    std::string inbox_id;
    // A view and not a copy, so key and other are declared before the table and outlive it.
    ByteView key;
    bool bound;
  } cases[] = {
      {id, key, true},        {upper, key, false}, {id.substr(0, 39), key, false},
      {id + "0", key, false}, {"", key, false},    {id, other, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_identity_bound(c.inbox_id, c.key), c.bound) << c.inbox_id;
}

TEST(DisplayName, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  // Only the ends are trimmed, so the space inside Bob Builder stays. Trimming must look at whole
  // characters: a lone 0xA0 byte is not U+00A0, which UTF-8 writes as C2 A0. That literal is split
  // in two because a hex escape swallows every hex digit after it, and the B of Bob is one.
  const struct {
    const char* input;
    const char* trimmed;
  } cases[] = {
      {"  Alice  ", "Alice"},
      {"\t\n Bob Builder \r", "Bob Builder"},
      {"\u3000\u00a0Chloé\u2003\u205f", "Chloé"},
      {"   ", ""},
      {"", ""},
      {"\u200bZero", "\u200bZero"},  // zero-width space is not white space
      {"Ö", "Ö"},
      {"\x80\xa0"
       "Bob",
       "\x80\xa0"
       "Bob"},  // a stray continuation byte is not a space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
}

// A credential whose text is a JSON object with the three text fields yields those fields.
// Otherwise the whole text serves as both inbox id and display name, with unknown as the device. A
// credential that is not basic gives fixed words instead.
TEST(MemberIdentityFromCredential, FallsBackForForeignOrMalformedIdentities) {
  const auto basic = [](std::string_view text) { return mls::Credential::basic(as_bytes(text)); };
  // 0xff never occurs in UTF-8, and e2 82 starts a three-byte character that breaks off. The
  // expected text has one replacement character for each fault, so the two cut-off bytes together
  // become one, not two.
  const Bytes invalid_utf8{'a', 0xff, 'b', 0xe2, 0x82};
  // Key order, spaces, escapes and extra keys make no difference to the result, and empty values
  // count as present. A repeated key, a missing key, an unclosed text or a raw tab inside a text
  // sends the whole input to the fallback.
  const struct {
    const char* name;
    mls::Credential credential;
    MemberIdentity expected;
  } cases[] = {
      {"record", basic(R"({"device_id":"d","display_name":"Ann","inbox_id":"i","x":1})"), {"i", "Ann", "d"}},
      {"own_form", basic(R"({"inbox_id":"i","display_name":"Zoë 👋","device_id":"d"})"), {"i", "Zoë 👋", "d"}},
      {"own_form_empty_values", basic(R"({"inbox_id":"","display_name":"","device_id":""})"), {"", "", ""}},
      {"own_form_escaped", basic(R"({"inbox_id":"i","display_name":"\u00e9\\","device_id":"d"})"), {"i", "é\\", "d"}},
      {"own_form_escaped_quote", basic(R"({"inbox_id":"i","display_name":"A\"","device_id":"d"})"), {"i", "A\"", "d"}},
      {"own_form_spaced", basic(R"({"inbox_id":"i", "display_name":"Ann","device_id":"d"})"), {"i", "Ann", "d"}},
      {"own_form_and_more", basic(R"({"inbox_id":"i","display_name":"Ann","device_id":"d","x":1})"), {"i", "Ann", "d"}},
      {"own_form_repeated_key",
       basic(R"({"inbox_id":"i","display_name":"Ann","device_id":"d","device_id":"e"})"),
       {R"({"inbox_id":"i","display_name":"Ann","device_id":"d","device_id":"e"})",
        R"({"inbox_id":"i","display_name":"Ann","device_id":"d","device_id":"e"})", "unknown"}},
      {"own_form_unterminated",
       basic(R"({"inbox_id":"i","display_name":"Ann","device_id":"d)"),
       {R"({"inbox_id":"i","display_name":"Ann","device_id":"d)",
        R"({"inbox_id":"i","display_name":"Ann","device_id":"d)", "unknown"}},
      {"own_form_control_character",
       basic("{\"inbox_id\":\"i\",\"display_name\":\"A\tB\",\"device_id\":\"d\"}"),
       {"{\"inbox_id\":\"i\",\"display_name\":\"A\tB\",\"device_id\":\"d\"}",
        "{\"inbox_id\":\"i\",\"display_name\":\"A\tB\",\"device_id\":\"d\"}", "unknown"}},
      {"plain_text", basic("alice@example"), {"alice@example", "alice@example", "unknown"}},
      {"record_missing_device",
       basic(R"({"inbox_id":"i","display_name":"Ann"})"),
       {R"({"inbox_id":"i","display_name":"Ann"})", R"({"inbox_id":"i","display_name":"Ann"})", "unknown"}},
      {"invalid_utf8", mls::Credential::basic(invalid_utf8), {"a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD", "unknown"}},
      {"x509", mls::Credential{mls::CredentialType::x509, {}, {}}, {"unknown", "Unbekannt", "unknown"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_member_identity(c.credential), c.expected) << c.name;
}

// Whoever claims a key package reads its credential: it names the inbox id and nothing else.
TEST(MemberIdentityFromCredential, OwnCredentialNamesOnlyTheInboxId) {
  const auto credential = member_credential({"ab", "Zoë \"Z\"", "cd"});
  EXPECT_EQ(std::string(credential.identity.begin(), credential.identity.end()),
            R"({"inbox_id":"ab","display_name":"","device_id":""})");
  // Reading back gives a record with empty fields. Had the reader taken the empty values for
  // missing ones, the inbox id would be the entire JSON text.
  EXPECT_EQ(parse_member_identity(credential), (MemberIdentity{"ab", "", ""}));
}

TEST(Profile, NewIdentityHasFreshIdsAndTrimmedName) {
  const auto client = VezClient::create("  Alice  ");
  const ClientProfile profile = client.profile();
  // regex_match must cover the whole text, so no anchors are needed. The hex lengths stand for 20,
  // 32 and 8 bytes, and the fingerprint is twelve groups of five digits.
  EXPECT_TRUE(std::regex_match(profile.inbox_id, std::regex("[0-9a-f]{40}")));
  EXPECT_TRUE(std::regex_match(profile.inbox_auth, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(profile.device_id, std::regex("[0-9a-f]{16}")));
  EXPECT_TRUE(std::regex_match(profile.safety_fingerprint, std::regex("[0-9]{5}( [0-9]{5}){11}")));
  EXPECT_EQ(profile.display_name, "Alice");
  // Compares text rather than parsed JSON, so the order of the fields is fixed along with their
  // values.
  EXPECT_EQ(boundary::get_profile_json(client),
            R"({"inbox_id":")" + profile.inbox_id + R"(","inbox_auth":")" + profile.inbox_auth +
                R"(","display_name":"Alice","device_id":")" + profile.device_id + R"(","safety_fingerprint":")" +
                profile.safety_fingerprint +
                R"(","ciphersuite":"MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519"})");

  const auto other = VezClient::create("Alice");
  // Both clients are called Alice after trimming, so the ids cannot come from the name alone.
  EXPECT_NE(other.profile().inbox_id, profile.inbox_id);
  EXPECT_NE(other.profile().device_id, profile.device_id);
  // Creation accepts a blank name and stores it as empty, unlike a rename, which keeps the old
  // name.
  EXPECT_EQ(VezClient::create(" \t ").profile().display_name, "");
}

TEST(Profile, RenameTrimsAndIgnoresBlankNames) {
  auto client = VezClient::create("Alice");
  const ClientProfile before = client.profile();
  EXPECT_EQ(client.set_display_name(" \u3000 "), before);
  ClientProfile renamed = client.set_display_name("  Alicia ");
  EXPECT_EQ(renamed.display_name, "Alicia");
  // Puts the old name back so that a single comparison covers all the other fields.
  renamed.display_name = before.display_name;
  EXPECT_EQ(renamed, before);  // nothing else moves, the fingerprint included
}

TEST(Profile, InboxBindingProofVerifiesWithTheIdentityKey) {
  auto client = VezClient::create("Alice");
  const ClientProfile profile = client.profile();
  const auto proof = nlohmann::json::parse(boundary::inbox_binding_proof_json(client));
  ASSERT_EQ(proof.size(), 2U);
  const auto key = base64_decode(proof.at("public_key").get<std::string>());
  const auto signature = base64_decode(proof.at("signature").get<std::string>());
  // A failed decode gives an empty result, and the lines below dereference both, so the test has
  // to stop here.
  ASSERT_TRUE(key && signature);
  // The verify call takes bare pointers for key and signature and reads 32 and 64 bytes, so the
  // sizes must hold before it runs.
  ASSERT_EQ(key->size(), 32U);
  ASSERT_EQ(signature->size(), 64U);
  EXPECT_TRUE(is_identity_bound(profile.inbox_id, *key));

  // The parts are joined without separators. The id and the auth text have fixed lengths of 40 and
  // 64 characters, so the joined text can be split in only one way.
  const std::string message = "vez-inbox-binding-v1" + profile.inbox_id + profile.inbox_auth;
  // libsodium returns 0 for a valid signature.
  const auto verifies = [&](std::string_view signed_text) {
    return crypto_sign_ed25519_verify_detached(signature->data(),
                                               reinterpret_cast<const unsigned char*>(signed_text.data()),
                                               signed_text.size(), key->data()) == 0;
  };
  EXPECT_TRUE(verifies(message));
  // Bound to this inbox's secret: another auth text does not verify.
  EXPECT_FALSE(verifies("vez-inbox-binding-v1" + profile.inbox_id + std::string(64, '0')));
}

}  // namespace
}  // namespace vez_crypto_core::client
