/*
 * Encodes, decodes, signs and validates leaf nodes. write_content emits the fields common to the
 * wire form and the signed form; tls_write follows them with the signature, to_be_signed with the
 * group id and leaf index where the source needs them. sign and verify_signature both rebuild
 * those signed bytes, so they agree only when given the same group id and index. Sign last:
 * changing a signed field afterwards invalidates the stored signature.
 */
#include "mls/leaf_node.hpp"

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {
constexpr std::string_view kLeafNodeLabel = "LeafNodeTBS";
}

void LeafNode::write_content(tls::Writer& w) const {
  tls::write(w, encryption_key);
  tls::write(w, signature_key);
  tls::write(w, credential);
  tls::write(w, capabilities);
  tls::write(w, leaf_node_source);
  switch (leaf_node_source) {
    case LeafNodeSource::key_package: tls::write(w, lifetime); break;
    case LeafNodeSource::update: break;
    case LeafNodeSource::commit: tls::write(w, parent_hash); break;
    // Only a value outside the enum gets here, which is a caller's mistake and so a logic_error;
    // tls_read reports the same case in received bytes as a DecodeError.
    default: throw std::logic_error("leaf node of unknown source");
  }
  tls::write(w, extensions);
}

void LeafNode::tls_write(tls::Writer& w) const {
  write_content(w);
  tls::write(w, signature);
}

// The read order must mirror write_content. A field the source does not carry keeps its default.
LeafNode LeafNode::tls_read(tls::Reader& r) {
  LeafNode leaf;
  leaf.encryption_key = tls::read<Bytes>(r);
  leaf.signature_key = tls::read<Bytes>(r);
  leaf.credential = tls::read<Credential>(r);
  leaf.capabilities = tls::read<Capabilities>(r);
  leaf.leaf_node_source = tls::read<LeafNodeSource>(r);
  switch (leaf.leaf_node_source) {
    case LeafNodeSource::key_package: leaf.lifetime = tls::read<Lifetime>(r); break;
    case LeafNodeSource::update: break;
    case LeafNodeSource::commit: leaf.parent_hash = tls::read<Bytes>(r); break;
    default: throw tls::DecodeError("unknown leaf node source");
  }
  leaf.extensions = tls::read<ExtensionList>(r);
  leaf.signature = tls::read<Bytes>(r);
  return leaf;
}

// An update leaf that still holds an old lifetime in memory equals its decoded copy, because that
// lifetime never reaches the wire.
bool LeafNode::operator==(const LeafNode& other) const {
  return encryption_key == other.encryption_key && signature_key == other.signature_key &&
         credential == other.credential && capabilities == other.capabilities &&
         leaf_node_source == other.leaf_node_source &&
         (leaf_node_source != LeafNodeSource::key_package || lifetime == other.lifetime) &&
         (leaf_node_source != LeafNodeSource::commit || parent_hash == other.parent_hash) &&
         extensions == other.extensions && signature == other.signature;
}

Bytes LeafNode::to_be_signed(ByteView group_id, LeafIndex leaf) const {
  tls::Writer w;
  write_content(w);
  // A signature made for leaf 2 of a group therefore fails at leaf 3 or in another group.
  if (leaf_node_source != LeafNodeSource::key_package) {
    w.opaque(group_id);
    w.u32(leaf.value);
  }
  return w.take();
}

void LeafNode::sign(ByteView signing_key, ByteView group_id, LeafIndex leaf) {
  signature = sign_with_label(signing_key, kLeafNodeLabel, to_be_signed(group_id, leaf));
}

bool LeafNode::verify_signature(ByteView group_id, LeafIndex leaf) const {
  return verify_with_label(signature_key, kLeafNodeLabel, to_be_signed(group_id, leaf), signature);
}

void validate_leaf_node(const LeafNode& leaf, const LeafNodeRules& rules) {
  auto fail = [](std::string_view why) { return CryptoCoreError::mls(std::string("leaf node: ").append(why)); };
  // The source comes first because it decides which bytes are signed and whether a lifetime
  // applies. The key sizes are settled before the signature check uses the key.
  if (leaf.leaf_node_source != rules.source) throw fail("unexpected leaf node source");
  if (leaf.encryption_key.size() != kHpkePublicKeySize) throw fail("encryption key has the wrong size");
  if (leaf.signature_key.size() != kSignaturePublicKeySize) throw fail("signature key has the wrong size");
  if (!leaf.verify_signature(rules.group_id, rules.leaf_index)) throw fail("signature is invalid");
  if (!leaf.capabilities.supports_credential(static_cast<std::uint16_t>(leaf.credential.credential_type))) {
    throw fail("credential type missing from capabilities");
  }
  for (const auto& extension : leaf.extensions.entries) {
    if (!leaf.capabilities.supports_extension(extension.extension_type)) {
      throw fail("extension missing from capabilities");
    }
  }
  if (rules.required != nullptr && !rules.required->satisfied_by(leaf.capabilities)) {
    throw fail("required capabilities not supported");
  }
  // Without a time the lifetime goes unchecked, which is how RatchetTree::validate calls this for
  // leaves already in a tree.
  if (rules.now && leaf.leaf_node_source == LeafNodeSource::key_package && !leaf.lifetime.covers(*rules.now)) {
    throw fail("lifetime does not cover the current time");
  }
}

}  // namespace vez_crypto_core::mls
