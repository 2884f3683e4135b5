/*
 * Builds key packages with fresh keys, checks what the builder put in them, then alters copies one
 * rule at a time and expects validation to refuse each. The fixture signs one ordinary package at
 * a fixed clock value, so the limits of its lifetime can be worked out exactly. Altered copies are
 * signed again unless the case is about time or a stale signature, so the altered field itself has
 * to cause the refusal. The last test takes a leaf out of a package, signs it for one group
 * position and checks it against differing rules.
 */
#include "mls/key_package.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

Credential credential_of(std::string_view name) {
  // Pointer and length are passed together, so no terminating zero becomes part of the identity.
  return Credential::basic({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
}

class KeyPackages : public ::testing::Test {
 protected:
  // Must stay declared before bundle_: members initialise in declaration order, and the builder
  // signs with this pair.
  SignatureKeyPair signer_ = generate_signature_key_pair();
  KeyPackageBundle bundle_ = build_key_package(signer_, credential_of("alice"), kNow, false);
};

TEST_F(KeyPackages, BuiltPackageValidatesAndRoundTrips) {
  const KeyPackage& kp = bundle_.key_package;
  EXPECT_NO_THROW(validate_key_package(kp, kNow));
  EXPECT_EQ(kp.leaf_node.lifetime.not_before, kNow - 3600);
  // 7'257'600 seconds is 84 days of 86'400 seconds.
  EXPECT_EQ(kp.leaf_node.lifetime.not_after, kNow + 7'257'600);
  EXPECT_EQ(kp.leaf_node.signature_key, signer_.public_key);
  EXPECT_EQ(kp.leaf_node.credential, credential_of("alice"));
  EXPECT_FALSE(kp.is_last_resort());
  // An ordinary package advertises no extensions, which is what the two "unadvertised" cases
  // further down depend on.
  EXPECT_TRUE(kp.leaf_node.capabilities.extensions.empty());
  EXPECT_NE(kp.init_key, kp.leaf_node.encryption_key);

  const auto bytes = tls::encode(kp);
  const auto decoded = tls::decode<KeyPackage>(bytes);
  EXPECT_EQ(decoded, kp);
  // The reference is computed over the encoded bytes, so a decoded package must yield the same one
  // as the bytes it came from.
  EXPECT_EQ(decoded.ref(), make_key_package_ref(bytes));
  EXPECT_EQ(decoded.ref().size(), kHashSize);

  // Fresh keys every time.
  const auto second = build_key_package(signer_, credential_of("alice"), kNow, false);
  // Signer, credential and time are the same as for the fixture's package, so the difference has
  // to come from newly generated keys.
  EXPECT_NE(second.key_package.init_key, kp.init_key);
  EXPECT_NE(second.key_package.ref(), kp.ref());
}

TEST_F(KeyPackages, LastResortPackageCarriesAndAdvertisesItsExtension) {
  const auto last_resort = build_key_package(signer_, credential_of("alice"), kNow, true);
  EXPECT_TRUE(last_resort.key_package.is_last_resort());
  EXPECT_EQ(last_resort.key_package.leaf_node.capabilities.extensions,
            std::vector<std::uint16_t>{extension_type::kLastResort});
  EXPECT_NO_THROW(validate_key_package(last_resort.key_package, kNow));
}

TEST_F(KeyPackages, ValidationRefusesEachBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(KeyPackage&)> change;  // applied, then everything re-signed unless stated
    // False where nothing is altered but the clock, and where the old signature has to stay in
    // place to be found wrong.
    bool resign;
    std::uint64_t now;
  };
  // The two time cases sit right on the edges: kNow + 7'257'600 equals not_after, which is already
  // too late, and kNow - 3601 is one second before not_before.
  const std::vector<Case> cases{
      {"expired", [](KeyPackage&) {}, false, kNow + 7'257'600},
      {"not yet valid", [](KeyPackage&) {}, false, kNow - 3601},
      {"other protocol version", [](KeyPackage& kp) { kp.version = 2; }, true, kNow},
      {"other cipher suite", [](KeyPackage& kp) { kp.cipher_suite = 1; }, true, kNow},
      {"package signature broken", [](KeyPackage& kp) { kp.signature[0] ^= 1; }, false, kNow},
      {"leaf changed after signing", [](KeyPackage& kp) { kp.leaf_node.credential = credential_of("mallory"); }, false,
       kNow},
      {"init key equals encryption key", [](KeyPackage& kp) { kp.init_key = kp.leaf_node.encryption_key; }, true, kNow},
      {"unadvertised package extension",
       [](KeyPackage& kp) {
         kp.extensions.entries.push_back({extension_type::kLastResort, {}});
       },
       true, kNow},
      {"unadvertised leaf extension",
       [](KeyPackage& kp) {
         kp.leaf_node.extensions.entries.push_back({0xff00, {1}});
       },
       true, kNow},
      {"leaf not from a key package", [](KeyPackage& kp) { kp.leaf_node.leaf_node_source = LeafNodeSource::update; },
       true, kNow},
      {"credential type not advertised", [](KeyPackage& kp) { kp.leaf_node.capabilities.credentials.clear(); }, true,
       kNow},
  };
  for (const auto& c : cases) {
    // A copy for each case, so changes do not pile up.
    KeyPackage kp = bundle_.key_package;
    c.change(kp);
    if (c.resign) {
      // The leaf goes first because the package signature covers the whole leaf, including the
      // leaf's own signature.
      kp.leaf_node.sign(signer_.seed);
      kp.sign(signer_.seed);
    }
    try {
      validate_key_package(kp, c.now);
      // Reached only if nothing was thrown. The failure is recorded without ending the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CryptoCoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::MlsProtocol) << c.name;
    }
  }
  // The lifetime bounds themselves: not_before is inside, not_after outside.
  EXPECT_NO_THROW(validate_key_package(bundle_.key_package, kNow - 3600));
  EXPECT_NO_THROW(validate_key_package(bundle_.key_package, kNow + 7'257'599));
}

// Leaves signed in a group bind the group id and their position.
TEST(LeafNodes, GroupBoundSignaturesAndRules) {
  const auto signer = generate_signature_key_pair();
  LeafNode leaf = build_key_package(signer, credential_of("bob"), kNow, false).key_package.leaf_node;
  leaf.leaf_node_source = LeafNodeSource::update;
  const Bytes group{1, 2, 3};
  // Signed after the source is switched to update, since the source is part of what is signed and
  // decides that group id and index are signed too.
  leaf.sign(signer.seed, group, LeafIndex(4));

  // The first list holds extension types and the third credential types; the leaf advertises no
  // extensions, so 0xff01 cannot be met.
  const RequiredCapabilities needs_unknown{{0xff01}, {}, {}};
  const RequiredCapabilities needs_basic{{}, {}, {static_cast<std::uint16_t>(CredentialType::basic)}};
  struct Case {
    const char* name;
    LeafNodeRules rules;
    bool accepted;
  };
  const Bytes other_group{9};
  for (const auto& c : {
           Case{"matching group and index", {LeafNodeSource::update, group, LeafIndex(4), std::nullopt, nullptr}, true},
           Case{"other group", {LeafNodeSource::update, other_group, LeafIndex(4), std::nullopt, nullptr}, false},
           Case{"other index", {LeafNodeSource::update, group, LeafIndex(5), std::nullopt, nullptr}, false},
           Case{"commit expected", {LeafNodeSource::commit, group, LeafIndex(4), std::nullopt, nullptr}, false},
           Case{"required extension missing",
                {LeafNodeSource::update, group, LeafIndex(4), std::nullopt, &needs_unknown},
                false},
           Case{"required credential present",
                {LeafNodeSource::update, group, LeafIndex(4), std::nullopt, &needs_basic},
                true},
       }) {
    if (c.accepted) {
      EXPECT_NO_THROW(validate_leaf_node(leaf, c.rules)) << c.name;
    } else {
      EXPECT_THROW(validate_leaf_node(leaf, c.rules), CryptoCoreError) << c.name;
    }
  }
  // Round trip keeps the update source (no lifetime on the wire).
  EXPECT_EQ(tls::decode<LeafNode>(tls::encode(leaf)), leaf);
}

}  // namespace
}  // namespace vez_crypto_core::mls
