#pragma once
// LeafNode: a member's entry in the ratchet tree and in its key packages (RFC 9420 sections
// 7.2 and 7.3), with its signature over LeafNodeTBS and the validation checks a receiver runs.
//
// struct {
//     HPKEPublicKey encryption_key;
//     SignaturePublicKey signature_key;
//     Credential credential;
//     Capabilities capabilities;
//     LeafNodeSource leaf_node_source;
//     select (LeafNode.leaf_node_source) {
//         case key_package: Lifetime lifetime;
//         case update:      struct{};
//         case commit:      opaque parent_hash<V>;
//     };
//     Extension extensions<V>;
//     /* SignWithLabel(., "LeafNodeTBS", LeafNodeTBS) */
//     opaque signature<V>;
// } LeafNode;
//
// LeafNodeTBS is the same without the signature, followed for update and commit leaves by
// opaque group_id<V> and uint32 leaf_index.

#include <cstdint>
#include <optional>

#include "mls/cipher_suite.hpp"
#include "mls/credential.hpp"
#include "mls/extensions.hpp"
#include "mls/tls_codec.hpp"
#include "mls/tree_math.hpp"

namespace vez_crypto_core::mls {

enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource leaf_node_source = LeafNodeSource::key_package;
  Lifetime lifetime;  // key_package leaves only
  Bytes parent_hash;  // commit leaves only
  ExtensionList extensions;
  Bytes signature;

  // The signed content. Update and commit leaves bind the group id and their leaf index;
  // key-package leaves ignore both arguments.
  [[nodiscard]] Bytes to_be_signed(ByteView group_id = {}, LeafIndex leaf = LeafIndex()) const;
  // Signs with the Ed25519 seed matching signature_key and stores the signature.
  void sign(ByteView signing_key, ByteView group_id = {}, LeafIndex leaf = LeafIndex());
  [[nodiscard]] bool verify_signature(ByteView group_id = {}, LeafIndex leaf = LeafIndex()) const;

  void tls_write(tls::Writer& w) const;
  static LeafNode tls_read(tls::Reader& r);
  // Wire equality: lifetime and parent_hash count only where the source carries them.
  bool operator==(const LeafNode& other) const;

 private:
  void write_content(tls::Writer& w) const;
};

// What a received leaf must satisfy besides what only the tree can tell (key uniqueness,
// credential types of the other members: RatchetTree::check_new_leaf).
struct LeafNodeRules {
  LeafNodeSource source = LeafNodeSource::key_package;
  ByteView group_id;                               // update and commit leaves
  LeafIndex leaf_index;                            // update and commit leaves
  std::optional<std::uint64_t> now;                // when set, a key-package leaf's lifetime must cover it
  const RequiredCapabilities* required = nullptr;  // the group's required_capabilities, if any
};

// Throws CryptoCoreError (MlsProtocol) naming the first failed check.
void validate_leaf_node(const LeafNode& leaf, const LeafNodeRules& rules);

}  // namespace vez_crypto_core::mls
