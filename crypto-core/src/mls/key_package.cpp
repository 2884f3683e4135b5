/*
 * Builds signed key packages and checks received ones. Two signatures are nested: the leaf node is
 * signed first, then the package signature covers the finished leaf along with the init key and
 * the extensions. Building and validating share the same to-be-signed bytes and label, so a change
 * to either breaks verification against other members.
 */
#include "mls/key_package.hpp"

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {
constexpr std::string_view kKeyPackageLabel = "KeyPackageTBS";
}

Bytes KeyPackage::to_be_signed() const {
  tls::Writer w;
  tls::write(w, version);
  tls::write(w, cipher_suite);
  tls::write(w, init_key);
  tls::write(w, leaf_node);
  tls::write(w, extensions);
  return w.take();
}

void KeyPackage::sign(ByteView signing_key) {
  signature = sign_with_label(signing_key, kKeyPackageLabel, to_be_signed());
}

// The encoding hashed here includes the signature, so the reference is only meaningful after
// sign(), and signing again can change it.
Bytes KeyPackage::ref() const { return make_key_package_ref(tls::encode(*this)); }

Capabilities default_capabilities(bool last_resort) {
  Capabilities caps;
  caps.versions = {kProtocolVersion};
  caps.cipher_suites = {0x0001, 0x0002, kCipherSuite};
  // validate_key_package refuses a package extension that the leaf does not list, so this must
  // stay in step with the extension build_key_package adds.
  if (last_resort) caps.extensions = {extension_type::kLastResort};
  caps.credentials = {static_cast<std::uint16_t>(CredentialType::basic)};
  return caps;
}

KeyPackageBundle build_key_package(const SignatureKeyPair& signer, const Credential& credential, std::uint64_t now,
                                   bool last_resort) {
  KeyPackageBundle bundle{KeyPackage{}, generate_hpke_key_pair(), generate_hpke_key_pair()};
  LeafNode& leaf = bundle.key_package.leaf_node;
  leaf.encryption_key = bundle.encryption_key.public_key;
  leaf.signature_key = signer.public_key;
  leaf.credential = credential;
  leaf.capabilities = default_capabilities(last_resort);
  leaf.leaf_node_source = LeafNodeSource::key_package;
  // The times are unsigned, so the start is clamped at 0 instead of wrapping: now = 1000 gives 0,
  // while now = 10000 gives 6400 to 7267600.
  leaf.lifetime = Lifetime{now > kKeyPackageBackdate ? now - kKeyPackageBackdate : 0, now + kKeyPackageValidity};
  // Needs every leaf field set above, and must come before kp.sign, which covers the leaf with its
  // signature.
  leaf.sign(signer.secret_key);

  KeyPackage& kp = bundle.key_package;
  kp.init_key = bundle.init_key.public_key;
  if (last_resort) kp.extensions.entries.push_back(Extension{extension_type::kLastResort, {}});
  kp.sign(signer.secret_key);
  return bundle;
}

void validate_key_package(const KeyPackage& key_package, std::uint64_t now) {
  auto fail = [](std::string_view why) { return CryptoCoreError::mls(std::string("key package: ").append(why)); };
  if (key_package.version != kProtocolVersion) throw fail("unsupported protocol version");
  if (key_package.cipher_suite != kCipherSuite) throw fail("unsupported cipher suite");
  if (key_package.init_key.size() != kHpkePublicKeySize) throw fail("init key has the wrong size");
  validate_leaf_node(
      key_package.leaf_node,
      LeafNodeRules{
          .source = LeafNodeSource::key_package, .group_id = {}, .leaf_index = {}, .now = now, .required = nullptr});
  for (const auto& extension : key_package.extensions.entries) {
    if (!key_package.leaf_node.capabilities.supports_extension(extension.extension_type)) {
      throw fail("extension missing from capabilities");
    }
  }
  if (!verify_with_label(key_package.leaf_node.signature_key, kKeyPackageLabel, key_package.to_be_signed(),
                         key_package.signature)) {
    throw fail("signature is invalid");
  }
  // A shared key would serve both the welcome and the tree; build_key_package avoids this by
  // generating two separate pairs.
  if (key_package.init_key == key_package.leaf_node.encryption_key) throw fail("init key equals encryption key");
}

}  // namespace vez_crypto_core::mls
