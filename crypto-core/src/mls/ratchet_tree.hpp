#pragma once
// The public ratchet tree (RFC 9420 sections 4.1 and 7): an array of optional nodes in the
// layout of tree_math.hpp, with membership edits, resolutions, tree hashes, parent hashes and
// the checks a joiner runs on a received tree.
//
// struct {
//     HPKEPublicKey encryption_key;
//     opaque parent_hash<V>;
//     uint32 unmerged_leaves<V>;
// } ParentNode;
//
// struct {
//     NodeType node_type;
//     select (Node.node_type) {
//         case leaf:   LeafNode leaf_node;
//         case parent: ParentNode parent_node;
//     };
// } Node;
//
// optional<Node> ratchet_tree<V>;   // the ratchet_tree extension; trailing blanks omitted

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "mls/cipher_suite.hpp"
#include "mls/extensions.hpp"
#include "mls/leaf_node.hpp"
#include "mls/tls_codec.hpp"
#include "mls/tree_math.hpp"

namespace vez_crypto_core::mls {

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  std::vector<std::uint32_t> unmerged_leaves;  // sorted leaf indices
  TLS_FIELDS(encryption_key, parent_hash, unmerged_leaves)
  bool operator==(const ParentNode&) const = default;
};

enum class NodeType : std::uint8_t { leaf = 1, parent = 2 };

struct Node {
  std::variant<LeafNode, ParentNode> value;

  [[nodiscard]] const Bytes& encryption_key() const;
  void tls_write(tls::Writer& w) const;
  static Node tls_read(tls::Reader& r);
  bool operator==(const Node&) const = default;
};

// A node on a leaf's filtered direct path together with its child on the leaf's copath.
struct PathStep {
  NodeIndex node;
  NodeIndex copath_child;
};

class RatchetTree {
 public:
  RatchetTree() = default;
  // The one-member tree of a group's creator.
  explicit RatchetTree(LeafNode creator);

  // The ratchet_tree extension form. Decoding checks the shape (leaves at even positions,
  // parents at odd ones, a non-blank last entry) and pads the tree to full width; the content
  // is checked by validate().
  void tls_write(tls::Writer& w) const;
  static RatchetTree tls_read(tls::Reader& r);
  bool operator==(const RatchetTree& other) const;

  [[nodiscard]] LeafCount leaf_count() const {
    return nodes_.empty() ? LeafCount(0) : LeafCount::from_width(static_cast<std::uint32_t>(nodes_.size()));
  }
  [[nodiscard]] std::uint32_t width() const { return static_cast<std::uint32_t>(nodes_.size()); }
  [[nodiscard]] bool is_blank(NodeIndex x) const { return nodes_.at(x.value) == nullptr; }
  // nullptr when blank.
  [[nodiscard]] const Node* node(NodeIndex x) const { return nodes_.at(x.value).get(); }
  // nullptr when blank (or beyond the tree, for leaves).
  [[nodiscard]] const LeafNode* leaf(LeafIndex i) const;
  [[nodiscard]] const ParentNode* parent_node(NodeIndex x) const;
  // Occupied leaves, left to right.
  [[nodiscard]] std::vector<LeafIndex> member_leaves() const;
  // The leaf holding exactly this LeafNode.
  [[nodiscard]] std::optional<LeafIndex> find_leaf(const LeafNode& leaf) const;

  // ---- membership edits (applied to a copy by the caller when a new epoch is prepared) ----
  // Places the leaf in the leftmost blank slot (extending the tree when full) and marks it
  // unmerged at every non-blank ancestor.
  LeafIndex add_leaf(LeafNode leaf);
  // Replaces a member's leaf and blanks its direct path (an Update proposal).
  void update_leaf(LeafIndex i, LeafNode leaf);
  // Blanks the leaf and its direct path, then drops empty right halves.
  void remove_leaf(LeafIndex i);

  // ---- structure ----
  // Resolution of a node; leaves listed in `excluded` (new members) are left out.
  [[nodiscard]] std::vector<NodeIndex> resolution(NodeIndex x, std::span<const LeafIndex> excluded = {}) const;
  [[nodiscard]] std::vector<PathStep> filtered_direct_path(LeafIndex i) const;

  // ---- hashes ----
  // Tree hashes are kept per node and recomputed only below nodes an edit touched, so a commit
  // hashes its path rather than the whole tree. The cache makes const reads write: a tree must
  // not be read from two threads at once.
  [[nodiscard]] Bytes tree_hash() const;
  // The tree hash of every node, by node index.
  [[nodiscard]] std::vector<Bytes> tree_hashes() const;
  // True when every non-blank parent node is parent-hash valid (the joiner's check).
  [[nodiscard]] bool parent_hashes_valid() const;

  // ---- update paths ----
  // Blanks the leaf's direct path, sets the given keys (one per filtered-direct-path node, in
  // path order) with empty unmerged lists and fills in their parent hashes. Returns the parent
  // hash the leaf's new LeafNode must carry; the leaf itself is set with set_leaf().
  Bytes merge_path(LeafIndex i, std::span<const Bytes> public_keys);
  void set_leaf(LeafIndex i, LeafNode leaf);

  // ---- validation (throw CryptoCoreError, MlsProtocol) ----
  // Everything a joiner checks besides the tree hash: parent hashes, every leaf against its
  // position, unmerged-leaf lists, and unique keys.
  void validate(ByteView group_id, const RequiredCapabilities* required = nullptr) const;
  // A leaf about to enter the tree (Add, Update, commit path) at `slot` (nullopt for a new
  // member): fresh encryption key, signature key unused by the other members, credential type
  // supported both ways.
  void check_new_leaf(const LeafNode& leaf, std::optional<LeafIndex> slot) const;

 private:
  using Hash = std::array<std::uint8_t, kHashSize>;

  Bytes hash_subtree(NodeIndex x, std::span<const std::uint32_t> removed) const;
  // The tree hash of the subtree headed by x, from the cache where it is still valid.
  [[nodiscard]] const Hash& node_hash(NodeIndex x) const;
  void blank_direct_path(LeafIndex i);
  // Forgets the cached hashes of leaf i and its ancestors, and the encoding; called by every edit.
  void touched(LeafIndex i);
  // Keeps the cache as wide as the tree after it grew or shrank.
  void resized();
  void truncate();

  // Nodes never change once placed: copies of a tree (the next epoch's, a provisional one) share
  // them, and an edit puts new nodes in the places it changes.
  std::vector<std::shared_ptr<const Node>> nodes_;
  mutable std::vector<std::optional<Hash>> hashes_;  // by node index
  // The TLS encoding until the next edit: a group's state is stored after every message, and
  // within an epoch only its secret tree changes.
  mutable std::shared_ptr<const Bytes> encoding_;
};

}  // namespace vez_crypto_core::mls
