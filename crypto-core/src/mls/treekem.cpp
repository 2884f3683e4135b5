/*
 * Drives both ends of an update path from one chain of path secrets: each secret yields one node's
 * key pair and the secret for the next step up, and the secret past the last step becomes the
 * commit secret. The committer's functions fill and then read a PreparedPath, while the receiver's
 * check the public half against the tree before decrypting. Each end works out the filtered direct
 * path and the resolutions for itself and pairs ciphertexts by position, so both need the same
 * merged tree and the same new_members.
 */
#include "mls/treekem.hpp"

#include <algorithm>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

constexpr std::string_view kUpdatePathLabel = "UpdatePathNode";

CryptoCoreError path_error(std::string_view why) {
  return CryptoCoreError::mls(std::string("update path: ").append(why));
}

// Null for a blank node and for an index past the tree's width, so a key held for a node that is
// gone counts as unmatched. The pointer refers into the tree, so use it before changing that node.
const Bytes* node_key(const RatchetTree& tree, NodeIndex x) {
  if (x.value >= tree.width() || tree.is_blank(x)) return nullptr;
  return &tree.node(x)->encryption_key();
}

}  // namespace

SecureBytes next_path_secret(ByteView path_secret) { return derive_secret(path_secret, "path"); }

HpkeKeyPair node_key_pair(ByteView path_secret) {
  // The "node" label keeps this output apart from the "path" one, so a node's private key does not
  // reveal the secrets further up.
  const SecureBytes node_secret = derive_secret(path_secret, "node");
  return derive_hpke_key_pair(node_secret);
}

// ---- PrivateTree ---------------------------------------------------------------------------

PrivateTree::PrivateTree(LeafIndex own_leaf, HpkeKeyPair leaf_key) : own_leaf_(own_leaf) {
  // Keys are filed by node index, not leaf index: leaf 3 stores its key under node 6.
  keys_.emplace(own_leaf.node(), std::move(leaf_key));
}

const HpkeKeyPair* PrivateTree::key(NodeIndex x) const {
  auto it = keys_.find(x);
  return it == keys_.end() ? nullptr : &it->second;
}

void PrivateTree::set_key(NodeIndex x, HpkeKeyPair key) { keys_.insert_or_assign(x, std::move(key)); }

void PrivateTree::set_path_secret(NodeIndex x, ByteView path_secret) { set_key(x, node_key_pair(path_secret)); }

void PrivateTree::set_path_secrets_from(const RatchetTree& tree, LeafIndex sender, NodeIndex start,
                                        ByteView path_secret) {
  const auto steps = tree.filtered_direct_path(sender);
  // Steps below `start` are skipped because the joiner has no secret for them. A start that was
  // filtered out of the path has no step and is refused below.
  auto it = std::find_if(steps.begin(), steps.end(), [start](const PathStep& s) { return s.node == start; });
  if (it == steps.end()) throw path_error("path secret for a node off the committer's path");
  SecureBytes secret(path_secret);
  for (; it != steps.end(); ++it) {
    HpkeKeyPair pair = node_key_pair(secret);
    const Bytes* expected = node_key(tree, it->node);
    // Compared before storing, so a wrong secret puts no key at this node. Keys already stored for
    // lower steps stay in place when a higher step throws.
    if (expected == nullptr || *expected != pair.public_key) throw path_error("derived key does not match the tree");
    set_key(it->node, std::move(pair));
    secret = next_path_secret(secret);
  }
}

void PrivateTree::prune(const RatchetTree& tree) {
  std::erase_if(keys_, [&tree](const auto& entry) {
    const Bytes* expected = node_key(tree, entry.first);
    return expected == nullptr || *expected != entry.second.public_key;
  });
}

bool PrivateTree::consistent_with(const RatchetTree& tree) const {
  // The reverse of the test in prune(), so a freshly pruned PrivateTree passes against the same
  // tree. An empty map passes as well.
  return std::all_of(keys_.begin(), keys_.end(), [&tree](const auto& entry) {
    const Bytes* expected = node_key(tree, entry.first);
    return expected != nullptr && *expected == entry.second.public_key;
  });
}

PrivateTree PrivateTree::clone() const {
  PrivateTree copy;
  copy.own_leaf_ = own_leaf_;
  for (const auto& [x, pair] : keys_) copy.keys_.emplace(x, HpkeKeyPair{pair.private_key.clone(), pair.public_key});
  return copy;
}

// ---- committer -------------------------------------------------------------------------------

std::optional<SecureBytes> PreparedPath::path_secret_for(LeafIndex member) const {
  // For sender leaf 0 and member leaf 3 (nodes 0 and 6) the shared node is 3; path_secrets runs
  // parallel to path, so the index found in one serves the other.
  const NodeIndex shared = common_ancestor(sender.node(), member.node());
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (path[k].node == shared) return path_secrets[k].clone();
  }
  // Also reached when the shared node is not a step of the path, for instance when `member` is the
  // sender itself.
  return std::nullopt;
}

PreparedPath prepare_update_path(RatchetTree tree, LeafIndex sender, LeafNode leaf_base, ByteView group_id,
                                 ByteView signing_key) {
  // Must be computed before the next line moves `tree` into `out`.
  auto path = tree.filtered_direct_path(sender);
  PreparedPath out{std::move(tree), {}, sender, std::move(path), {}, {}};
  HpkeKeyPair leaf_key = generate_hpke_key_pair();
  leaf_base.encryption_key = leaf_key.public_key;
  out.private_tree = PrivateTree(sender, std::move(leaf_key));

  std::vector<Bytes> public_keys;
  // The chain starts from fresh randomness, independent of the new leaf key. With two steps, s0
  // and s1 are kept as path secrets and s2 becomes the commit secret; with no steps this random
  // value is itself the commit secret.
  SecureBytes secret(random_bytes(kHashSize));
  for (const auto& step : out.path) {
    HpkeKeyPair pair = node_key_pair(secret);
    public_keys.push_back(pair.public_key);
    out.private_tree.set_key(step.node, std::move(pair));
    // Derived first, because the current secret is moved into path_secrets on the next line.
    SecureBytes next = next_path_secret(secret);
    out.path_secrets.push_back(std::move(secret));
    secret = std::move(next);
  }
  out.commit_secret = std::move(secret);

  leaf_base.leaf_node_source = LeafNodeSource::commit;
  // merge_path returns the parent hash the leaf has to carry. It comes before sign() because the
  // signature covers that hash, and the finished leaf enters the tree last.
  leaf_base.parent_hash = out.tree.merge_path(sender, public_keys);
  leaf_base.sign(signing_key, group_id, sender);
  out.tree.set_leaf(sender, std::move(leaf_base));
  return out;
}

UpdatePath encrypt_update_path(const PreparedPath& prepared, std::span<const LeafIndex> new_members,
                               ByteView group_context) {
  UpdatePath out{*prepared.tree.leaf(prepared.sender), {}};
  const LabeledSealer sealer(kUpdatePathLabel, group_context);
  for (std::size_t k = 0; k < prepared.path.size(); ++k) {
    UpdatePathNode node{*node_key(prepared.tree, prepared.path[k].node), {}};
    // The receiver picks its ciphertext by position in this resolution, so the order must not
    // change. New members are left out here; path_secret_for supplies their secret instead.
    for (auto target : prepared.tree.resolution(prepared.path[k].copath_child, new_members)) {
      node.encrypted_path_secret.push_back(sealer.seal(*node_key(prepared.tree, target), prepared.path_secrets[k]));
    }
    out.nodes.push_back(std::move(node));
  }
  return out;
}

// ---- receiver --------------------------------------------------------------------------------

RatchetTree merge_update_path(RatchetTree tree, LeafIndex sender, const UpdatePath& path, ByteView group_id,
                              const RequiredCapabilities* required) {
  const LeafNode* current = tree.leaf(sender);
  if (current == nullptr) throw path_error("sender leaf is blank");
  // A member keeps its identity for life (RFC 9420 section 5.3.1): a new leaf names the same one.
  if (path.leaf_node.credential != current->credential) throw path_error("leaf changes the member's credential");
  validate_leaf_node(path.leaf_node, LeafNodeRules{.source = LeafNodeSource::commit,
                                                   .group_id = group_id,
                                                   .leaf_index = sender,
                                                   .now = std::nullopt,
                                                   .required = required});
  tree.check_new_leaf(path.leaf_node, sender);

  std::vector<Bytes> public_keys;
  for (const auto& node : path.nodes) {
    if (node.encryption_key.size() != kHpkePublicKeySize) throw path_error("node key has the wrong size");
    // Keys must differ from the new leaf's key and from those of the earlier steps.
    const bool reused = node.encryption_key == path.leaf_node.encryption_key ||
                        std::find(public_keys.begin(), public_keys.end(), node.encryption_key) != public_keys.end();
    if (reused) throw path_error("node key repeated");
    public_keys.push_back(node.encryption_key);
  }
  // One pass over the tree for all of the path's keys.
  auto fresh = public_keys;
  // Only the copy is sorted for the binary search; public_keys must stay in path order for
  // merge_path.
  std::sort(fresh.begin(), fresh.end());
  // Runs before merge_path, since afterwards the path's own keys would be found in the tree and
  // every path with nodes would be refused.
  for (std::uint32_t x = 0; x < tree.width(); ++x) {
    const Bytes* existing = node_key(tree, NodeIndex(x));
    if (existing != nullptr && std::binary_search(fresh.begin(), fresh.end(), *existing)) {
      throw path_error("node key already in the tree");
    }
  }

  // The merge happens inside this comparison. A throw here discards only the by-value `tree`, and
  // the leaf is set once the hash agrees.
  if (tree.merge_path(sender, public_keys) != path.leaf_node.parent_hash) {
    throw path_error("leaf parent hash does not match the path");
  }
  tree.set_leaf(sender, path.leaf_node);
  return tree;
}

DecryptedPath decrypt_update_path(const RatchetTree& merged, const PrivateTree& own, LeafIndex sender,
                                  const UpdatePath& path, std::span<const LeafIndex> new_members,
                                  ByteView group_context) {
  const auto steps = merged.filtered_direct_path(sender);
  if (steps.size() != path.nodes.size()) throw path_error("length does not match the filtered direct path");
  const NodeIndex me = own.own_leaf().node();
  if (own.own_leaf() == sender) throw path_error("cannot decrypt our own path");

  std::optional<std::size_t> mine;
  std::vector<NodeIndex> my_resolution;
  // The loop goes on after our step is found so that the ciphertext count of every step is
  // checked. With sender leaf 0 in a full 8-leaf tree, the copath children are 2, 5 and 11; our
  // leaf 3 (node 6) lies under 5, giving `mine` = 1.
  for (std::size_t k = 0; k < steps.size(); ++k) {
    auto res = merged.resolution(steps[k].copath_child, new_members);
    if (res.size() != path.nodes[k].encrypted_path_secret.size()) throw path_error("ciphertext count does not match");
    if (!mine && in_subtree(steps[k].copath_child, me)) {
      mine = k;
      my_resolution = std::move(res);
    }
  }
  if (!mine) throw path_error("no path node above our leaf");

  std::optional<SecureBytes> secret;
  // Takes the first resolution node whose private key we hold and whose public key is still
  // current. If node 5 is blank and resolves to nodes 4 and 6, a member at node 6 opens ciphertext
  // 1.
  for (std::size_t i = 0; i < my_resolution.size() && !secret; ++i) {
    const HpkeKeyPair* pair = own.key(my_resolution[i]);
    const Bytes* expected = node_key(merged, my_resolution[i]);
    if (pair == nullptr || expected == nullptr || *expected != pair->public_key) continue;
    secret = decrypt_with_label(pair->private_key, pair->public_key, kUpdatePathLabel, group_context,
                                path.nodes[*mine].encrypted_path_secret[i]);
  }
  if (!secret) throw path_error("no key to decrypt the path secret");

  // Works on a clone, so `own` is unchanged if a later check throws. Pruning first drops keys that
  // the merge replaced or blanked.
  DecryptedPath out{own.clone(), {}};
  out.private_tree.prune(merged);
  // Steps below `mine` are not above our leaf, so we get no keys for them. With `mine` = 1 of
  // three steps, keys are set for steps 1 and 2, and the secret derived after step 2 is the commit
  // secret.
  for (std::size_t k = *mine; k < steps.size(); ++k) {
    HpkeKeyPair pair = node_key_pair(*secret);
    if (pair.public_key != path.nodes[k].encryption_key) throw path_error("derived key does not match the path");
    out.private_tree.set_key(steps[k].node, std::move(pair));
    secret = next_path_secret(*secret);
  }
  out.commit_secret = std::move(*secret);
  return out;
}

}  // namespace vez_crypto_core::mls
