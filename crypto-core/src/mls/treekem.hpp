#pragma once
// TreeKEM (RFC 9420 sections 7.4 to 7.6): the update path a committer sends, its creation
// (new path secrets and node keys, path secrets encrypted to the copath), and its processing
// by the other members. Both sides run in two steps because the HPKE context is the
// provisional GroupContext, whose tree hash covers the merged path:
//
//   committer: prepare_update_path -> GroupContext(prepared.tree.tree_hash()) -> encrypt_update_path
//   receiver:  merge_update_path   -> GroupContext(merged.tree_hash())        -> decrypt_update_path
//
// struct { HPKEPublicKey encryption_key; HPKECiphertext encrypted_path_secret<V>; } UpdatePathNode;
// struct { LeafNode leaf_node; UpdatePathNode nodes<V>; } UpdatePath;

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "mls/cipher_suite.hpp"
#include "mls/leaf_node.hpp"
#include "mls/ratchet_tree.hpp"
#include "mls/tree_math.hpp"

namespace vez_crypto_core::mls {

struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HpkeCiphertext> encrypted_path_secret;
  TLS_FIELDS(encryption_key, encrypted_path_secret)
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;
  TLS_FIELDS(leaf_node, nodes)
  bool operator==(const UpdatePath&) const = default;
};

// The node private keys one member holds: its leaf and nodes on its direct path.
class PrivateTree {
 public:
  PrivateTree() = default;
  PrivateTree(LeafIndex own_leaf, HpkeKeyPair leaf_key);

  [[nodiscard]] LeafIndex own_leaf() const { return own_leaf_; }
  [[nodiscard]] const HpkeKeyPair* key(NodeIndex x) const;
  void set_key(NodeIndex x, HpkeKeyPair key);
  // Derives the node key pair from a path secret and stores it at x.
  void set_path_secret(NodeIndex x, ByteView path_secret);
  // A joiner's keys above its leaf: `path_secret` belongs to the lowest node shared with the
  // committer `sender`; the secrets above follow the committer's filtered direct path. Checks
  // every derived public key against the tree.
  void set_path_secrets_from(const RatchetTree& tree, LeafIndex sender, NodeIndex start, ByteView path_secret);
  // Drops keys whose node is blank or now holds a different public key.
  void prune(const RatchetTree& tree);
  // Every key we hold matches a non-blank node of the tree.
  [[nodiscard]] bool consistent_with(const RatchetTree& tree) const;
  [[nodiscard]] PrivateTree clone() const;

  // Storage form: leaf index, then (node, private key, public key) per held node.
  TLS_FIELDS(own_leaf_, keys_)

 private:
  LeafIndex own_leaf_;
  std::map<NodeIndex, HpkeKeyPair> keys_;
};

// path_secret[n+1] = DeriveSecret(path_secret[n], "path"); also gives the commit secret.
SecureBytes next_path_secret(ByteView path_secret);
// node_priv, node_pub = DeriveKeyPair(DeriveSecret(path_secret, "node")).
HpkeKeyPair node_key_pair(ByteView path_secret);

// The committer's side after the first step: the tree with the new path merged and the new
// leaf signed, the committer's new private keys, and the secrets still to be encrypted.
struct PreparedPath {
  RatchetTree tree;
  PrivateTree private_tree;
  LeafIndex sender;
  std::vector<PathStep> path;             // filtered direct path of the sender
  std::vector<SecureBytes> path_secrets;  // one per path step
  SecureBytes commit_secret;

  // The path secret for a new member's welcome: the one at the lowest path node above both
  // the sender and `member`; nullopt when the path is empty.
  [[nodiscard]] std::optional<SecureBytes> path_secret_for(LeafIndex member) const;
};

// `tree` already has the commit's proposals applied. `leaf_base` is the sender's LeafNode as it
// should appear apart from the fields a commit sets (new encryption key, source commit, parent
// hash, signature); `signing_key` signs it.
PreparedPath prepare_update_path(RatchetTree tree, LeafIndex sender, LeafNode leaf_base, ByteView group_id,
                                 ByteView signing_key);
// Encrypts each path secret to the resolution of its copath child, leaving out `new_members`
// (the leaves added by the same commit). `group_context` is the encoded provisional context.
UpdatePath encrypt_update_path(const PreparedPath& prepared, std::span<const LeafIndex> new_members,
                               ByteView group_context);

// Validates the path's leaf (source commit, signature, fresh keys, the group's required
// capabilities when it has any) and the path length, merges
// the public keys into `tree` and checks the leaf's parent hash. Throws CryptoCoreError
// (MlsProtocol).
RatchetTree merge_update_path(RatchetTree tree, LeafIndex sender, const UpdatePath& path, ByteView group_id,
                              const RequiredCapabilities* required = nullptr);

struct DecryptedPath {
  PrivateTree private_tree;
  SecureBytes commit_secret;
};

// Decrypts the one path secret meant for us, derives the keys above it (checking them against
// `merged`) and the commit secret. `merged` is the result of merge_update_path.
DecryptedPath decrypt_update_path(const RatchetTree& merged, const PrivateTree& own, LeafIndex sender,
                                  const UpdatePath& path, std::span<const LeafIndex> new_members,
                                  ByteView group_context);

}  // namespace vez_crypto_core::mls
