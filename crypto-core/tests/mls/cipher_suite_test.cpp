/*
 * Checks the labelled hashing, signing and encryption helpers and the HPKE functions against
 * published values, with keys and ciphertexts compared as hex. One test walks the JSON vectors
 * entry by entry; another parses the RFC text into a name-to-value map and feeds its inputs
 * through key derivation, opening and exporting. Operations that produce new output are checked by
 * round trip instead, and altered labels, contexts and keys must be refused.
 */
#include "mls/cipher_suite.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "mls/secret_tree.hpp"
#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

Bytes owned_text(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CryptoBasicsVectors, EveryPrimitiveMatches) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "crypto-basics.json");
  const int ran = testing::for_each_entry_of_suite(vectors, kCipherSuite, [&](const nlohmann::json& v) {
    const auto& rh = v["ref_hash"];
    EXPECT_EQ(to_hex(ref_hash(rh["label"].get<std::string>(), from_hex(rh["value"]))), rh["out"]);

    const auto& ewl = v["expand_with_label"];
    EXPECT_EQ(to_hex(expand_with_label(from_hex(ewl["secret"]), ewl["label"].get<std::string>(),
                                       from_hex(ewl["context"]), ewl["length"].get<std::size_t>())),
              ewl["out"]);

    const auto& ds = v["derive_secret"];
    EXPECT_EQ(to_hex(derive_secret(from_hex(ds["secret"]), ds["label"].get<std::string>())), ds["out"]);

    const auto& dts = v["derive_tree_secret"];
    EXPECT_EQ(to_hex(derive_tree_secret(from_hex(dts["secret"]), dts["label"].get<std::string>(),
                                        dts["generation"].get<std::uint32_t>(), dts["length"].get<std::size_t>())),
              dts["out"]);

    const auto& swl = v["sign_with_label"];
    const auto sign_label = swl["label"].get<std::string>();
    const auto sign_pub = from_hex(swl["pub"]);
    const auto content = from_hex(swl["content"]);
    EXPECT_TRUE(verify_with_label(sign_pub, sign_label, content, from_hex(swl["signature"])));
    // The vector's private key is used as a seed, so deriving the pair from it must give back the
    // published public key.
    EXPECT_EQ(signature_key_pair_from_seed(from_hex(swl["priv"])).public_key, sign_pub);
    EXPECT_TRUE(
        verify_with_label(sign_pub, sign_label, content, sign_with_label(from_hex(swl["priv"]), sign_label, content)));
    // Only the label differs from the accepted call above, so this fails unless the label is part
    // of what is signed.
    EXPECT_FALSE(verify_with_label(sign_pub, "other label", content, from_hex(swl["signature"])));

    const auto& ewl2 = v["encrypt_with_label"];
    const auto enc_label = ewl2["label"].get<std::string>();
    const auto priv = from_hex(ewl2["priv"]);
    const auto pub = from_hex(ewl2["pub"]);
    const auto context = from_hex(ewl2["context"]);
    const auto plaintext = from_hex(ewl2["plaintext"]);
    HpkeCiphertext given{from_hex(ewl2["kem_output"]), from_hex(ewl2["ciphertext"])};
    EXPECT_EQ(to_hex(decrypt_with_label(priv, pub, enc_label, context, given)), to_hex(plaintext));
    // A new encryption is not compared with the published ciphertext; opening it again shows that
    // both directions agree.
    auto fresh = encrypt_with_label(pub, enc_label, context, plaintext);
    EXPECT_EQ(to_hex(decrypt_with_label(priv, pub, enc_label, context, fresh)), to_hex(plaintext));
    EXPECT_THROW(decrypt_with_label(priv, pub, enc_label, owned_text("other context"), given), CryptoCoreError);
  });
  // Without this count, a vector file with no entry for the suite would pass with nothing checked.
  EXPECT_EQ(ran, 1);
}

// RFC 9180 appendix A.2.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20Poly1305, base mode.
// The values are read from the RFC text; the single-shot API covers sequence number 0 and exports.
std::map<std::string, std::string> rfc9180_chacha_base_vectors() {
  std::ifstream in(std::string(KZ_MLS_VECTORS_DIR) + "/../rfc9180-hpke.md");
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  // The slice stops before the PSK setup because later modes repeat the same field names and would
  // overwrite the base mode values in the map. If the heading is missing, start is npos, the
  // second search finds nothing either, and the map comes back empty.
  const auto start = doc.find("## DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20Poly1305");
  const auto end = doc.find("### PSK Setup Information", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::istringstream section(doc.substr(start, end - start));
  // "name: value" where long hex values continue on the following lines.
  std::map<std::string, std::string> values;
  std::string line, key;
  int exporter_count = 0;
  bool in_first_encryption = false;
  // The value may be empty, as an empty aad or exporter context is written. Decimal fields such as
  // L also match, since their digits are a subset of the hex ones.
  const std::regex field(R"(^([a-z_A-Z ]+):\s*([0-9a-f]*)\s*$)");
  const std::regex hex_line(R"(^[0-9a-f]+$)");
  std::smatch m;
  while (std::getline(section, line)) {
    if (std::regex_match(line, m, field)) {
      key = m[1];
      if (key == "sequence number") in_first_encryption = m[2] == "0";
      // The counter moves on at each exporter_context, so that line must precede the L and
      // exported_value belonging to it. The first group is stored as exporter_context1, L1 and
      // exported_value1, the next with suffix 2.
      if (key == "exporter_context") ++exporter_count;
      std::string name = key;
      if (key == "exporter_context" || key == "exported_value" || key == "L") name += std::to_string(exporter_count);
      // These names recur for every sequence number, and only those under number 0 are kept.
      // Clearing the key also drops the hex lines that continue a skipped value.
      if ((key == "pt" || key == "aad" || key == "ct" || key == "nonce") && !in_first_encryption) {
        key.clear();
        continue;
      }
      key = name;
      values[key] = m[2];
    } else if (!key.empty() && std::regex_match(line, hex_line)) {
      values[key] += line;
    } else {
      // Any other line, a blank one included, ends the current value, so unrelated hex further
      // down is not appended to it.
      key.clear();
    }
  }
  return values;
}

TEST(Hpke, Rfc9180BaseModeVectors) {
  auto v = rfc9180_chacha_base_vectors();
  if (v.empty()) KZ_REFERENCE_MISSING("rfc9180-hpke.md");
  ASSERT_EQ(v["mode"], "0");
  // Inputs go through at(), which throws for a name the parser did not find; operator[] would
  // quietly insert an empty string and use that as input.
  auto hex = [&v](const std::string& key) { return from_hex(std::string_view(v.at(key))); };

  auto ephemeral = derive_hpke_key_pair(hex("ikmE"));
  EXPECT_EQ(to_hex(ephemeral.private_key), v["skEm"]);
  EXPECT_EQ(to_hex(ephemeral.public_key), v["pkEm"]);
  auto recipient = derive_hpke_key_pair(hex("ikmR"));
  EXPECT_EQ(to_hex(recipient.private_key), v["skRm"]);
  EXPECT_EQ(to_hex(recipient.public_key), v["pkRm"]);

  const auto info = hex("info");
  const auto enc = hex("enc");
  EXPECT_EQ(to_hex(hpke_open(recipient.private_key, recipient.public_key, enc, info, hex("aad"), hex("ct"))), v["pt"]);
  // The recipient's public key is part of the KEM context: the wrong one fails authentication.
  EXPECT_THROW(hpke_open(recipient.private_key, ephemeral.public_key, enc, info, hex("aad"), hex("ct")),
               CryptoCoreError);
  for (int i = 1; i <= 3; ++i) {
    const auto n = std::to_string(i);
    // This check comes before the lookups with operator[], which would add a missing entry as an
    // empty string.
    ASSERT_TRUE(v.contains("exported_value" + n));
    EXPECT_EQ(to_hex(hpke_receive_export(recipient.private_key, recipient.public_key, enc, info,
                                         hex("exporter_context" + n), std::stoul(v["L" + n]))),
              v["exported_value" + n]);
  }

  // Fresh encapsulations round-trip and bind info and aad.
  const auto pt = hex("pt");
  auto sealed = hpke_seal(recipient.public_key, info, owned_text("aad"), pt);
  EXPECT_EQ(to_hex(hpke_open(recipient.private_key, recipient.public_key, sealed.kem_output, info, owned_text("aad"),
                             sealed.ciphertext)),
            v["pt"]);
  EXPECT_THROW(hpke_open(recipient.private_key, recipient.public_key, sealed.kem_output, info, owned_text("other"),
                         sealed.ciphertext),
               CryptoCoreError);
  EXPECT_THROW(hpke_open(recipient.private_key, recipient.public_key, sealed.kem_output, owned_text("other"),
                         owned_text("aad"), sealed.ciphertext),
               CryptoCoreError);
  auto exported = hpke_send_export(recipient.public_key, info, owned_text("ctx"), 48);
  EXPECT_EQ(exported.exported.size(), 48u);
  EXPECT_TRUE(exported.exported.equals(hpke_receive_export(recipient.private_key, recipient.public_key,
                                                           exported.kem_output, info, owned_text("ctx"), 48)));
}

TEST(Hpke, RefusesLowOrderAndMalformedKeys) {
  auto recipient = generate_hpke_key_pair();
  const Bytes zero_point(kHpkePublicKeySize, 0);
  EXPECT_THROW(hpke_seal(zero_point, {}, {}, owned_text("x")), CryptoCoreError);
  // The ciphertext is exactly one tag long, the size of a sealed empty plaintext, so its length
  // alone is no ground for refusal.
  EXPECT_THROW(hpke_open(recipient.private_key, recipient.public_key, zero_point, {}, {}, Bytes(kAeadTagSize)),
               CryptoCoreError);
  // At 31 bytes the encapsulated key is one short of an X25519 public key.
  EXPECT_THROW(hpke_open(recipient.private_key, recipient.public_key, Bytes(31, 9), {}, {}, Bytes(kAeadTagSize)),
               CryptoCoreError);
  // One byte less than a tag cannot be a sealed message, and subtracting the tag size from that
  // length would wrap around in unsigned arithmetic.
  EXPECT_THROW(aead_open(Bytes(kAeadKeySize), Bytes(kAeadNonceSize), {}, Bytes(kAeadTagSize - 1)), CryptoCoreError);
}

}  // namespace
}  // namespace vez_crypto_core::mls
