/*
 * Exercises manifest verification, download addresses and the signing tool together, with key
 * pairs generated afresh for the tests. Manifests are signed through sign_manifest, or through
 * sign_text where the tool would refuse them, and then go to verify_update_manifest directly or,
 * packed into an app URI by download_uri, to update_download_address. Tables of cases put accepted
 * input beside refused input, so that a refusal can be put down to the one thing a row changes.
 * The messages streamed into the checks name the row that failed.
 */
#include "update_manifest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "app_origin.hpp"
#include "manifest_signing.hpp"

namespace kz::host {
namespace {

// The tests' own key pair; the release key never signs anything here.
struct TestKey {
  // The order of the two members matters: public_key is derived from seed, so seed has to be
  // initialised first. Generating the seed also starts libsodium, which sign_text needs but does
  // not do itself, so build a TestKey before calling it.
  ReleaseSeed seed = generate_release_seed();
  std::string public_key = release_public_key(seed);
};

// The pair a client receives. The signature covers the exact bytes of text, so text must be passed
// on as it is and never parsed and dumped again.
struct Signed {
  std::string text;
  std::string signature;
};

// Runs the real signing tool, so fields it refuses make this throw; use sign_text for those. The
// returned text can differ from fields.dump(): nlohmann::json sorts its keys and would put exe_url
// first, while sign_manifest starts with version.
Signed sign(const nlohmann::json& fields, const ReleaseSeed& seed) {
  const auto doc = nlohmann::json::parse(sign_manifest(fields.dump(), seed));
  return {doc["signed"].get<std::string>(), doc["signature"].get<std::string>()};
}

// A signature over any text, also one the signing tool would not write.
std::string sign_text(std::string_view text, const ReleaseSeed& seed) {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(public_key, secret_key, seed.data());
  unsigned char signature[crypto_sign_BYTES];
  // The length output may be null because a detached Ed25519 signature has a fixed size,
  // crypto_sign_BYTES.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       secret_key);
  // The macro counts the terminating zero: 64 signature bytes become 88 characters, so the buffer
  // has 89. The zero lets the returned pointer convert to a std::string.
  char encoded[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  return sodium_bin2base64(encoded, sizeof encoded, signature, sizeof signature, sodium_base64_VARIANT_ORIGINAL);
}

// Version code 14 is one above the 13 that the host test trusts as running. The umlaut shows that
// UTF-8 survives signing, and apk_url is left out on purpose for the check of an absent field.
const nlohmann::json kNewer = {{"version", "1.1.0"},
                               {"version_code", 14},
                               {"release_notes", "Schneller und schöner."},
                               {"exe_url", "/Kelvrane-Zire.exe"}};

// Percent-encodes each byte that is not an unreserved URI character. The '+', '/' and '=' of
// base64 become %2B, %2F and %3D, and a UTF-8 "ö" becomes %C3%B6.
std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes have to be unsigned: as a negative char, a byte above 0x7F would give c >> 4 a
  // negative index into kHex.
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: ':' is 0x3A and gives "%3A".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// All three values are encoded, so an '&' or '=' inside them cannot split the query. The signature
// comes last, which lets the host test append a broken escape or a second signature to a finished
// URI.
std::string download_uri(std::string_view base, const Signed& manifest) {
  return std::string(kAppOrigin) + std::string(kUpdateDownloadPath) + "?base=" + encode(base) +
         "&signed=" + encode(manifest.text) + "&signature=" + encode(manifest.signature);
}

TEST(UpdateManifest, OnlyTheKeysOwnSignatureOverTheExactTextCounts) {
  const TestKey key;
  const TestKey other;
  const Signed good = sign(kNewer, key.seed);
  // Both halves come from the right key, but from two different manifests; only the combination is
  // wrong.
  const Signed forged_text{sign({{"version", "6.6.6"}, {"version_code", 99}}, key.seed).text, good.signature};
  std::string flipped = good.signature;
  // Replaces one base64 letter by another, so the text still decodes to the full length and the
  // refusal has to come from the signature check. The condition guarantees a real change even if
  // the letter was already 'A'.
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string text;
    std::string signature;
    std::string public_key;
    bool valid;
  };
  // The first row must pass, or the refusals below it would prove nothing. Signing twice in the
  // row for the other key is harmless, since Ed25519 gives the same signature for the same text
  // and seed. The last row's four base64 characters hold three bytes, far short of a 32-byte key.
  const Case cases[] = {
      {"the signed text", good.text, good.signature, key.public_key, true},
      {"another text under that signature", forged_text.text, good.signature, key.public_key, false},
      {"the text with a space added", good.text + " ", good.signature, key.public_key, false},
      {"a changed signature", good.text, flipped, key.public_key, false},
      {"no signature", good.text, "", key.public_key, false},
      {"a signature that is not base64", good.text, "kein-Base64!", key.public_key, false},
      {"signed by another key", sign(kNewer, other.seed).text, sign(kNewer, other.seed).signature, key.public_key,
       false},
      {"a public key that is not one", good.text, good.signature, "AAAA", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_update_manifest(c.text, c.signature, c.public_key).has_value(), c.valid) << c.what;
  }
  const auto manifest = verify_update_manifest(good.text, good.signature, key.public_key);
  // Ends the test here on failure, because the lines below dereference the optional.
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "1.1.0");
  EXPECT_EQ(manifest->version_code, 14);
  EXPECT_EQ(manifest->release_notes, "Schneller und schöner.");
  EXPECT_EQ(manifest->exe_url, "/Kelvrane-Zire.exe");
  // A field missing from the signed text is reported as absent, not as an empty string.
  EXPECT_EQ(manifest->apk_url, std::nullopt);
}

TEST(UpdateManifest, SignedTextWithoutVersionOrIntegralVersionCodeIsRefused) {
  const TestKey key;
  const std::string valid = kNewer.dump();
  // Shows first that sign_text's signatures are accepted, and that the field order of the signed
  // text does not matter, as dump() sorts it. The refusals below are therefore due to the content
  // alone.
  ASSERT_TRUE(verify_update_manifest(valid, sign_text(valid, key.seed), key.public_key));
  // Signed by the key, yet unusable: the signing tool would refuse these, another signer might not.
  const std::string texts[] = {R"({"version":"1.1.0","version_code":"14"})", R"({"version":2,"version_code":14})",
                               R"({"version":"1.1.0","version_code":14.5})", R"(["1.1.0",14])", "kein JSON"};
  for (const auto& text : texts) {
    EXPECT_FALSE(verify_update_manifest(text, sign_text(text, key.seed), key.public_key)) << text;
  }
}

TEST(UpdateManifest, DownloadStaysOnTheRelaysOrigin) {
  struct Case {
    std::string_view base;
    std::string_view path;
    std::optional<std::string> address;
  };
  // An accepted address is the base followed by the path. The refused paths show what plain
  // joining would allow: "@evil.example" turns the relay's name into user information,
  // ".evil.example" and "-evil.example" extend the host name, and ":8080" picks another port.
  // Browsers read "//" and "/\" at the start of a path as the beginning of a new host.
  const Case cases[] = {
      {"https://relay.example", "/Kelvrane-Zire.exe", "https://relay.example/Kelvrane-Zire.exe"},
      {"https://relay.example/zire", "/Kelvrane-Zire.exe", "https://relay.example/zire/Kelvrane-Zire.exe"},
      {"https://relay.example:8443", "/d/Kelvrane-Zire.exe?v=14",
       "https://relay.example:8443/d/Kelvrane-Zire.exe?v=14"},
      {"http://127.0.0.1:8787", "/Kelvrane-Zire.exe", "http://127.0.0.1:8787/Kelvrane-Zire.exe"},
      {"https://relay.example", "@evil.example/Kelvrane-Zire.exe", std::nullopt},
      {"https://relay.example", "/@evil.example", "https://relay.example/@evil.example"},  // a path on the relay
      {"https://relay.example", "//evil.example/Kelvrane-Zire.exe", std::nullopt},
      {"https://relay.example", "/\\evil.example/Kelvrane-Zire.exe", std::nullopt},
      {"https://relay.example", "https://evil.example/Kelvrane-Zire.exe", std::nullopt},
      {"https://relay.example", "javascript:alert(1)", std::nullopt},
      {"https://relay.example", "file:///C:/Windows/system32/calc.exe", std::nullopt},
      {"https://relay.example", ".evil.example/Kelvrane-Zire.exe", std::nullopt},
      {"https://relay.example", "-evil.example/x.exe", std::nullopt},
      {"https://relay.example", ":8080/Kelvrane-Zire.exe", std::nullopt},
      {"https://relay.example", "Kelvrane-Zire.exe", std::nullopt},
      {"https://relay.example", "/Kelvrane Zire.exe", std::nullopt},
      {"https://relay.example", "/Kelvrane-Zire.exe#x", std::nullopt},
      {"https://relay.example", "", std::nullopt},
      {"https://user@relay.example", "/Kelvrane-Zire.exe", std::nullopt},
      {"ftp://relay.example", "/Kelvrane-Zire.exe", std::nullopt},
      {"kelvrane://app", "/Kelvrane-Zire.exe", std::nullopt},
      {"", "/Kelvrane-Zire.exe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(download_address(c.base, c.path), c.address) << c.base << " + " << c.path;
}

TEST(UpdateManifest, WebAddressesParseStrictly) {
  struct Case {
    std::string_view text;
    bool valid;
    // The defaults serve the refused rows, whose host and port are not compared.
    std::string_view host = "";
    std::uint16_t port = 0;
  };
  // Accepted hosts come back in lower case, with port 443 where https names none. Ports 0 and
  // 65536 lie just outside the usable range on either side. The long host ending in evil.example
  // is valid here, because parsing judges the form of an address and not whom it belongs to.
  const Case cases[] = {
      {"https://Relay.Example/x", true, "relay.example", 443},
      {"https://relay.example:443", true, "relay.example", 443},
      {"http://127.0.0.1:8787/", true, "127.0.0.1", 8787},
      {"https://relay.example.evil.example/", true, "relay.example.evil.example", 443},
      {"https://relay.example@evil.example/", false},
      {"https://user:pw@relay.example/", false},
      {"https://relay.example:0/", false},
      {"https://relay.example:65536/", false},
      {"https://relay.example:/", false},
      {"https://relay.example:8o/", false},
      {"https://[::1]/", false},
      {"https://relay%2eexample/", false},
      {"https://relay..example/", false},
      {"https://.relay.example/", false},
      {"https:///relay.example", false},
      {"https://relay.example?x", false},
      {"https://relay.example/a b", false},
      {"https://relay.example/\xc3\xbc", false},
      {"https://relay.example/%zz", false},
      {"HTTPS://relay.example/", false},
      {"//relay.example/", false},
      {"wss://relay.example/", false},
  };
  for (const auto& c : cases) {
    const auto address = parse_web_address(c.text);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }
}

TEST(UpdateManifest, HostOpensOnlyAVerifiedNewerDownloadOnTheRelay) {
  const TestKey key;
  const TestKey other;
  // 13 stands for the running version, so a manifest with 14 is newer and one with 13 is not.
  const UpdateTrust trust{key.public_key, 13};
  // Takes the fields by value, so kNewer itself stays unchanged for the other rows.
  const auto with = [](nlohmann::json fields, const char* name, nlohmann::json value) {
    fields[name] = std::move(value);
    return fields;
  };
  const Signed good = sign(kNewer, key.seed);
  struct Case {
    const char* what;
    std::string uri;
    std::optional<std::string> address;
  };
  // The base is not part of the signed text, so a good manifest must not carry a bad base through;
  // the row with user information covers that. The forged row pairs a text claiming version code
  // 99 with the signature made for 14.
  const Case cases[] = {
      {"a verified newer manifest", download_uri("https://relay.example", good),
       "https://relay.example/Kelvrane-Zire.exe"},
      {"no exe_url: the default file",
       download_uri("https://relay.example", sign({{"version", "1.1.0"}, {"version_code", 14}}, key.seed)),
       "https://relay.example/Kelvrane-Zire.exe"},
      {"the running version", download_uri("https://relay.example", sign(with(kNewer, "version_code", 13), key.seed)),
       std::nullopt},
      {"another key", download_uri("https://relay.example", sign(kNewer, other.seed)), std::nullopt},
      {"forged text",
       download_uri("https://relay.example", {sign(with(kNewer, "version_code", 99), other.seed).text, good.signature}),
       std::nullopt},
      {"no signature", download_uri("https://relay.example", {good.text, ""}), std::nullopt},
      {"a base with user information", download_uri("https://relay.example@evil.example", good), std::nullopt},
      {"a malformed escape", download_uri("https://relay.example", good) + "%zz", std::nullopt},
      {"the signature twice", download_uri("https://relay.example", good) + "&signature=" + encode(good.signature),
       std::nullopt},
      {"another app path", "kelvrane://app/index.html?base=https%3A%2F%2Frelay.example", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = update_download_address(c.uri, trust);
    EXPECT_EQ(result.address, c.address) << c.what;
    // A refusal must carry a reason and a success must not: exactly one of address and refusal is
    // filled.
    EXPECT_EQ(result.refusal.empty(), c.address.has_value()) << c.what;
  }
  // Both the origin and the path count: a similar page name on the app's origin and a web address
  // on the relay are turned down.
  EXPECT_TRUE(is_update_download_uri(download_uri("https://relay.example", good)));
  EXPECT_FALSE(is_update_download_uri("kelvrane://app/update-download.html"));
  EXPECT_FALSE(is_update_download_uri("https://relay.example/update-download"));
}

TEST(UpdateManifest, SigningToolWritesReadableCopiesAndRefusesWhatClientsWouldRefuse) {
  const TestKey key;
  // The input has its fields in another order, a line break between them and stale signature
  // fields. The signed text must come out compact, with version first and without the old values.
  const auto doc = nlohmann::json::parse(sign_manifest(R"({"exe_url":"/Kelvrane-Zire.exe","version_code":14,
      "version":"1.1.0","signed":"old","signature":"old"})",
                                                       key.seed));
  EXPECT_EQ(doc["version"], "1.1.0");
  EXPECT_EQ(doc["signed"], R"({"version":"1.1.0","version_code":14,"exe_url":"/Kelvrane-Zire.exe"})");
  EXPECT_TRUE(
      verify_update_manifest(doc["signed"].get<std::string>(), doc["signature"].get<std::string>(), key.public_key));
  // Round trip through the key file's text, with extra white space at both ends.
  EXPECT_EQ(parse_release_seed(" " + release_key_file_text(key.seed) + "\n"), key.seed);

  // The misspelt "exe_ulr" has to be an error; if it were dropped silently, the release would go
  // out without its address.
  const std::string refused[] = {
      R"({"version_code":14})",
      R"({"version":"1.1.0"})",
      R"({"version":"1.1.0","version_code":"14"})",
      R"({"version":"1.1.0","version_code":14,"exe_url":"@evil.example/x.exe"})",
      R"({"version":"1.1.0","version_code":14,"download_page":"//evil.example"})",
      R"({"version":"1.1.0","version_code":14,"exe_ulr":"/x.exe"})",
      "[]",
  };
  for (const auto& manifest : refused)
    EXPECT_THROW((void)sign_manifest(manifest, key.seed), std::runtime_error) << manifest;
  EXPECT_THROW((void)parse_release_seed("AAAA"), std::runtime_error);
}

}  // namespace
}  // namespace kz::host
