/*
 * Keeps the ratchet tree as a full-width array of shared nodes, leaves at even indices and parents
 * at odd ones, beside an equally wide hash cache and a cached encoding. Edits put new nodes in
 * place and then clear the cached hashes from the edited leaf up to the root, so the next hash
 * request recomputes just those by recursion. For a commit, merge_path fills the filtered direct
 * path and returns the parent hash for the committer's new leaf, which set_leaf then places.
 * Decoding checks the shape alone; validate covers leaves, unmerged lists, parent hashes and key
 * uniqueness.
 */
#include "mls/ratchet_tree.hpp"

#include <algorithm>
#include <bit>

#include "mls/cipher_suite.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

CryptoCoreError tree_error(std::string_view why) {
  return CryptoCoreError::mls(std::string("ratchet tree: ").append(why));
}

bool contains_leaf(std::span<const std::uint32_t> leaves, LeafIndex i) {
  return std::find(leaves.begin(), leaves.end(), i.value) != leaves.end();
}

// False for an empty list, which lets hash_subtree answer straight from the cache when a parent
// has no unmerged leaves.
bool subtree_holds_any(NodeIndex x, std::span<const std::uint32_t> leaves) {
  return std::any_of(leaves.begin(), leaves.end(), [x](std::uint32_t l) { return in_subtree(x, LeafIndex(l).node()); });
}

// TreeHashInput for a leaf (blank when `leaf` is null).
Bytes leaf_hash(LeafIndex i, const LeafNode* leaf) {
  tls::Writer w;
  w.u8(static_cast<std::uint8_t>(NodeType::leaf));
  // The index is hashed even for a blank leaf, so blanks at different positions differ: blank leaf
  // 3 hashes six bytes, the type 1, the index 3 in four bytes and the presence byte 0.
  w.u32(i.value);
  w.u8(leaf != nullptr ? 1 : 0);
  if (leaf != nullptr) tls::write(w, *leaf);
  return hash(w.bytes());
}

// TreeHashInput for a parent (blank when `parent` is null).
Bytes parent_hash_input_hash(const ParentNode* parent, ByteView left_hash, ByteView right_hash) {
  tls::Writer w;
  w.u8(static_cast<std::uint8_t>(NodeType::parent));
  w.u8(parent != nullptr ? 1 : 0);
  if (parent != nullptr) tls::write(w, *parent);
  w.opaque(left_hash);
  w.opaque(right_hash);
  return hash(w.bytes());
}

// Hash of ParentHashInput { encryption_key, parent_hash, original_sibling_tree_hash }.
Bytes parent_hash_of(const ParentNode& node, ByteView sibling_hash) {
  // The node's own unmerged_leaves are left out on purpose: adding a member below the node edits
  // that list, and the parent hash already stored further down must still match afterwards.
  tls::Writer w;
  w.opaque(node.encryption_key);
  w.opaque(node.parent_hash);
  w.opaque(sibling_hash);
  return hash(w.bytes());
}

std::shared_ptr<const Node> shared_node(Node node) { return std::make_shared<const Node>(std::move(node)); }

// The parent_hash a node carries, if its kind has one.
const Bytes* carried_parent_hash(const Node& node) {
  if (const auto* leaf = std::get_if<LeafNode>(&node.value)) {
    // Key-package and update leaves yield nullptr, so they can never serve as the link that
    // parent_hashes_valid looks for.
    return leaf->leaf_node_source == LeafNodeSource::commit ? &leaf->parent_hash : nullptr;
  }
  return &std::get<ParentNode>(node.value).parent_hash;
}

}  // namespace

const Bytes& Node::encryption_key() const {
  // The explicit return type matters: without it the lambda would return a copy, and the method
  // would hand out a reference to a temporary.
  return std::visit([](const auto& n) -> const Bytes& { return n.encryption_key; }, value);
}

void Node::tls_write(tls::Writer& w) const {
  if (const auto* leaf = std::get_if<LeafNode>(&value)) {
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    tls::write(w, *leaf);
  } else {
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    tls::write(w, std::get<ParentNode>(value));
  }
}

Node Node::tls_read(tls::Reader& r) {
  switch (static_cast<NodeType>(r.u8())) {
    case NodeType::leaf: return Node{tls::read<LeafNode>(r)};
    case NodeType::parent: return Node{tls::read<ParentNode>(r)};
  }
  throw tls::DecodeError("unknown node type");
}

RatchetTree::RatchetTree(LeafNode creator) {
  nodes_.push_back(shared_node(Node{std::move(creator)}));
  resized();
}

void RatchetTree::tls_write(tls::Writer& w) const {
  if (!encoding_) {
    // Searching from the back finds the last occupied node, and the distance to rend() is the
    // number of entries to write. With width 7 and the last occupied node at index 4, five entries
    // go out; an all-blank tree gives an empty vector, which tls_read refuses.
    auto last = std::find_if(nodes_.rbegin(), nodes_.rend(), [](const auto& n) { return n != nullptr; });
    const auto count = static_cast<std::size_t>(nodes_.rend() - last);
    tls::Writer fresh;
    fresh.vector_body([&](tls::Writer& inner) {
      for (std::size_t i = 0; i < count; ++i) {
        // optional<Node>: a presence byte, then the node
        inner.u8(nodes_[i] ? 1 : 0);
        if (nodes_[i]) tls::write(inner, *nodes_[i]);
      }
    });
    encoding_ = std::make_shared<const Bytes>(fresh.take());
  }
  w.raw(*encoding_);
}

RatchetTree RatchetTree::tls_read(tls::Reader& r) {
  RatchetTree tree;
  auto nodes = tls::read<std::vector<std::optional<Node>>>(r);
  if (nodes.empty()) throw tls::DecodeError("empty ratchet tree");
  if (!nodes.back()) throw tls::DecodeError("ratchet tree ends with a blank node");
  // Keeps the rounding below within 32-bit node indices: at the limit, size + 1 is 0x80000000,
  // already a power of two.
  if (nodes.size() > 0x7fffffff) throw tls::DecodeError("ratchet tree too large");
  tree.nodes_.reserve(std::bit_ceil(nodes.size() + 1) - 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto& n = nodes[i];
    // An even index must hold a leaf and an odd one a parent. Other code depends on this, for
    // instance leaf() and the std::get<ParentNode> in resolution().
    if (n && std::holds_alternative<LeafNode>(n->value) != (i % 2 == 0)) {
      throw tls::DecodeError("ratchet tree node of the wrong kind for its position");
    }
    tree.nodes_.push_back(n ? shared_node(std::move(*n)) : nullptr);
  }
  // Restores the trailing blanks the encoding omits, up to the next width of the form 2^k - 1: 5
  // entries become bit_ceil(6) - 1 = 7, while 7 entries stay 7.
  tree.nodes_.resize(std::bit_ceil(nodes.size() + 1) - 1);
  tree.resized();
  return tree;
}

const LeafNode* RatchetTree::leaf(LeafIndex i) const {
  const auto x = i.node().value;
  if (x >= nodes_.size() || !nodes_[x]) return nullptr;
  return std::get_if<LeafNode>(&nodes_[x]->value);
}

bool RatchetTree::operator==(const RatchetTree& other) const {
  // Copies of a tree share nodes, so equal pointers (or two blanks) settle most positions cheaply;
  // contents are compared only when two different node objects meet. The caches take no part.
  return std::equal(nodes_.begin(), nodes_.end(), other.nodes_.begin(), other.nodes_.end(),
                    [](const auto& a, const auto& b) { return a == b || (a && b && *a == *b); });
}

const ParentNode* RatchetTree::parent_node(NodeIndex x) const {
  if (x.value >= nodes_.size() || !nodes_[x.value]) return nullptr;
  return std::get_if<ParentNode>(&nodes_[x.value]->value);
}

std::vector<LeafIndex> RatchetTree::member_leaves() const {
  std::vector<LeafIndex> out;
  for (std::uint32_t i = 0; i < leaf_count().value; ++i) {
    if (leaf(LeafIndex(i)) != nullptr) out.emplace_back(i);
  }
  return out;
}

std::optional<LeafIndex> RatchetTree::find_leaf(const LeafNode& wanted) const {
  for (auto i : member_leaves()) {
    // Uses LeafNode's wire equality, so a lifetime or parent_hash that the leaf's source does not
    // carry cannot prevent a match.
    if (*leaf(i) == wanted) return i;
  }
  return std::nullopt;
}

LeafIndex RatchetTree::add_leaf(LeafNode new_leaf) {
  std::uint32_t slot = 0;
  const std::uint32_t leaves = nodes_.empty() ? 0 : leaf_count().value;
  while (slot < leaves && leaf(LeafIndex(slot)) != nullptr) ++slot;
  if (nodes_.empty()) {
    nodes_.resize(1);
  } else if (slot == leaves) {
    // Doubles the leaf count: a full tree of 2 leaves has width 3 and grows to 7, so the new leaf
    // 2 lands at node 4 under a blank new root at node 3. Existing nodes keep their indices.
    nodes_.resize(2 * nodes_.size() + 1);
  }
  // The hash cache must reach the new width before touched() indexes it for the new leaf.
  resized();
  const LeafIndex i(slot);
  nodes_[i.node().value] = shared_node(Node{std::move(new_leaf)});
  for (auto p : direct_path(i.node(), leaf_count())) {
    const ParentNode* current = parent_node(p);
    if (current == nullptr) continue;
    // Nodes may be shared with other copies of the tree, so the parent is copied, edited and
    // replaced rather than changed in place.
    ParentNode edited = *current;
    auto& unmerged = edited.unmerged_leaves;
    // Inserting at the upper bound keeps the list in increasing order, which validate() demands
    // and the comparison in parent_hashes_valid() relies on. No duplicate arises after
    // remove_leaf(), since it blanked every ancestor that could have listed this index.
    unmerged.insert(std::upper_bound(unmerged.begin(), unmerged.end(), i.value), i.value);
    nodes_[p.value] = shared_node(Node{std::move(edited)});
  }
  touched(i);
  return i;
}

void RatchetTree::update_leaf(LeafIndex i, LeafNode new_leaf) {
  if (leaf(i) == nullptr) throw tree_error("update of a blank leaf");
  nodes_[i.node().value] = shared_node(Node{std::move(new_leaf)});
  blank_direct_path(i);
  touched(i);
}

void RatchetTree::remove_leaf(LeafIndex i) {
  if (leaf(i) == nullptr) throw tree_error("removal of a blank leaf");
  nodes_[i.node().value].reset();
  blank_direct_path(i);
  // Has to run before truncate(): if leaf i lies in a half that is dropped, its index is no longer
  // inside the cache afterwards and hashes_.at() would throw.
  touched(i);
  truncate();
}

// Unlike update_leaf(), this leaves the direct path alone, so the parents merge_path() has just
// filled survive. It also accepts a blank slot.
void RatchetTree::set_leaf(LeafIndex i, LeafNode new_leaf) {
  if (i.node().value >= nodes_.size()) throw tree_error("leaf index outside the tree");
  nodes_[i.node().value] = shared_node(Node{std::move(new_leaf)});
  touched(i);
}

// Blanks the ancestors up to the root but not the leaf itself, and does not clear cached hashes;
// callers follow it with touched().
void RatchetTree::blank_direct_path(LeafIndex i) {
  for (auto p : direct_path(i.node(), leaf_count())) nodes_[p.value].reset();
}

void RatchetTree::truncate() {
  auto members = member_leaves();
  // With no members left, one blank leaf is kept so the array does not become empty. Otherwise the
  // last occupied leaf decides the width: if leaves 0 and 1 remain of four, 2 are needed and the
  // width drops from 7 to 3.
  const std::uint32_t needed = members.empty() ? 1 : members.back().value + 1;
  nodes_.resize(LeafCount::full(needed).width());
  resized();
}

// An occupied parent stands for its whole subtree except its unmerged leaves, which are listed
// after it; a blank parent is replaced by the resolutions of its children, left before right.
// Exclusion affects leaves only, never an occupied parent. The result is empty when nothing below
// x is occupied, and an index outside the tree throws from at().
std::vector<NodeIndex> RatchetTree::resolution(NodeIndex x, std::span<const LeafIndex> excluded) const {
  auto is_excluded = [&](LeafIndex l) { return std::find(excluded.begin(), excluded.end(), l) != excluded.end(); };
  const auto& n = nodes_.at(x.value);
  if (n) {
    if (x.is_leaf()) return is_excluded(x.leaf()) ? std::vector<NodeIndex>{} : std::vector<NodeIndex>{x};
    std::vector<NodeIndex> out{x};
    for (auto l : std::get<ParentNode>(n->value).unmerged_leaves) {
      if (!is_excluded(LeafIndex(l))) out.push_back(LeafIndex(l).node());
    }
    return out;
  }
  if (x.is_leaf()) return {};
  auto out = resolution(left(x), excluded);
  auto right_part = resolution(right(x), excluded);
  out.insert(out.end(), right_part.begin(), right_part.end());
  return out;
}

std::vector<PathStep> RatchetTree::filtered_direct_path(LeafIndex i) const {
  std::vector<PathStep> out;
  const auto n = leaf_count();
  NodeIndex child = i.node();
  for (auto p : direct_path(child, n)) {
    const NodeIndex copath_child = sibling(child, n);
    // A parent is skipped when nobody sits on the other side of it. In a four-leaf tree with leaf
    // 1 blank, leaf 0 has direct path 1, 3: node 1 is dropped because its copath child, node 2,
    // resolves to nothing, while node 3 stays with copath child 5 if a member is there.
    if (!resolution(copath_child).empty()) out.push_back({p, copath_child});
    // Climbs even past a skipped parent, since the next sibling is taken relative to it.
    child = p;
  }
  return out;
}

void RatchetTree::touched(LeafIndex i) {
  encoding_.reset();
  hashes_.at(i.node().value).reset();
  for (auto p : direct_path(i.node(), leaf_count())) hashes_[p.value].reset();
}

// Growing keeps every old subtree as it was (the old root becomes a left child); shrinking drops
// only an empty right half.
void RatchetTree::resized() {
  encoding_.reset();
  hashes_.resize(nodes_.size());
}

// Fills the cache bottom-up by recursion. The references to cached entries stay valid across the
// recursive calls because nothing here resizes hashes_.
const RatchetTree::Hash& RatchetTree::node_hash(NodeIndex x) const {
  auto& cached = hashes_.at(x.value);
  if (cached) return *cached;
  Bytes computed;
  if (x.is_leaf()) {
    computed = leaf_hash(x.leaf(), leaf(x.leaf()));
  } else {
    const Hash& left_hash = node_hash(left(x));
    const Hash& right_hash = node_hash(right(x));
    computed = parent_hash_input_hash(parent_node(x), left_hash, right_hash);
  }
  Hash& stored = cached.emplace();
  std::copy(computed.begin(), computed.end(), stored.begin());
  return stored;
}

std::vector<Bytes> RatchetTree::tree_hashes() const {
  std::vector<Bytes> out;
  out.reserve(nodes_.size());
  for (std::uint32_t x = 0; x < nodes_.size(); ++x) {
    const Hash& h = node_hash(NodeIndex(x));
    out.emplace_back(h.begin(), h.end());
  }
  return out;
}

Bytes RatchetTree::tree_hash() const {
  if (nodes_.empty()) throw tree_error("empty tree has no hash");
  const Hash& h = node_hash(root(leaf_count()));
  return {h.begin(), h.end()};
}

// Tree hash of the subtree at x as if the `removed` leaves had never been added: blanked and
// dropped from unmerged lists. Untouched subtrees keep their hash.
Bytes RatchetTree::hash_subtree(NodeIndex x, std::span<const std::uint32_t> removed) const {
  if (!subtree_holds_any(x, removed)) {
    const Hash& h = node_hash(x);
    return {h.begin(), h.end()};
  }
  // A leaf that gets this far is itself in `removed`, so it is hashed as blank whatever it holds
  // now.
  if (x.is_leaf()) return leaf_hash(x.leaf(), nullptr);
  const Bytes left_hash = hash_subtree(left(x), removed);
  const Bytes right_hash = hash_subtree(right(x), removed);
  const ParentNode* p = parent_node(x);
  if (p == nullptr) return parent_hash_input_hash(nullptr, left_hash, right_hash);
  // Works on a copy, and the result is not cached, because this hash describes an earlier state of
  // the tree and not the current one.
  ParentNode original = *p;
  std::erase_if(original.unmerged_leaves, [&](std::uint32_t l) { return contains_leaf(removed, LeafIndex(l)); });
  return parent_hash_input_hash(&original, left_hash, right_hash);
}

Bytes RatchetTree::merge_path(LeafIndex i, std::span<const Bytes> public_keys) {
  if (leaf(i) == nullptr) throw tree_error("update path from a blank leaf");
  const auto path = filtered_direct_path(i);
  // Checked before the first change, so a path of the wrong length leaves the tree as it was.
  if (path.size() != public_keys.size()) throw tree_error("update path length does not match the filtered direct path");
  blank_direct_path(i);
  // The copath subtrees are untouched: their cached hashes hold.
  Bytes next;  // the topmost node links to nothing
  // Runs from the top down because each node stores the hash of the one above it. With two steps,
  // the upper node gets an empty parent_hash, the lower one gets the upper node's hash, and the
  // lower node's hash is returned for the leaf. An empty path returns an empty value.
  for (std::size_t k = path.size(); k-- > 0;) {
    ParentNode node{public_keys[k], std::move(next), {}};
    // The current hash of the copath child can stand for the original sibling hash, as the new
    // node starts without unmerged leaves to take out.
    next = parent_hash_of(node, node_hash(path[k].copath_child));
    nodes_[path[k].node.value] = shared_node(Node{std::move(node)});
  }
  touched(i);
  return next;
}

// Each occupied parent needs exactly one link from below: a node in the resolution of one child
// that carries the parent's hash, computed over the other child's subtree without the parent's
// unmerged leaves.
bool RatchetTree::parent_hashes_valid() const {
  for (std::uint32_t x = 1; x < nodes_.size(); x += 2) {
    const ParentNode* p = parent_node(NodeIndex(x));
    if (p == nullptr) continue;
    int links = 0;
    for (bool child_is_left : {true, false}) {
      const NodeIndex c = child_is_left ? left(NodeIndex(x)) : right(NodeIndex(x));
      const NodeIndex s = child_is_left ? right(NodeIndex(x)) : left(NodeIndex(x));
      const Bytes expected = parent_hash_of(*p, hash_subtree(s, p->unmerged_leaves));
      std::vector<NodeIndex> unmerged_below;
      for (auto l : p->unmerged_leaves) {
        if (in_subtree(c, LeafIndex(l).node())) unmerged_below.push_back(LeafIndex(l).node());
      }
      const auto res = resolution(c);
      for (auto d : res) {
        // Unmerged entries of an unchecked tree may name blank or absent leaves.
        if (d.value >= nodes_.size() || !nodes_[d.value]) continue;
        const Bytes* carried = carried_parent_hash(*nodes_[d.value]);
        if (carried == nullptr || *carried != expected) continue;
        std::vector<NodeIndex> others;
        std::copy_if(res.begin(), res.end(), std::back_inserter(others), [d](NodeIndex n) { return n != d; });
        std::sort(others.begin(), others.end());
        // Apart from the linking node, the child's resolution may hold nothing but the parent's
        // unmerged leaves on that side. If node 3 and its child 1 both list leaf 1, the child
        // resolves to nodes 1 and 2; taking node 1 as the link leaves node 2, which is leaf 1, and
        // the lists match.
        if (others == unmerged_below) ++links;
      }
    }
    if (links != 1) return false;
  }
  return true;
}

void RatchetTree::validate(ByteView group_id, const RequiredCapabilities* required) const {
  if (nodes_.empty()) throw tree_error("empty tree");

  const auto members = member_leaves();
  std::vector<std::uint16_t> credential_types;  // every type some member uses, once
  for (auto i : members) {
    const auto type = static_cast<std::uint16_t>(leaf(i)->credential.credential_type);
    if (std::find(credential_types.begin(), credential_types.end(), type) == credential_types.end()) {
      credential_types.push_back(type);
    }
  }
  for (auto i : members) {
    const LeafNode& l = *leaf(i);
    // Each leaf is given its own source as the expected one, since a tree can hold all three
    // kinds, and `now` stays unset so that lifetimes are not checked against a clock.
    validate_leaf_node(l, LeafNodeRules{.source = l.leaf_node_source,
                                        .group_id = group_id,
                                        .leaf_index = i,
                                        .now = std::nullopt,
                                        .required = required});
    for (const auto type : credential_types) {
      if (!l.capabilities.supports_credential(type)) throw tree_error("credential type not supported by every member");
    }
  }

  const auto n = leaf_count();
  for (std::uint32_t x = 1; x < nodes_.size(); x += 2) {
    const ParentNode* p = parent_node(NodeIndex(x));
    if (p == nullptr) continue;
    // is_sorted alone accepts equal neighbours, so adjacent_find is needed to reject a list such
    // as 1, 1, 3.
    if (!std::is_sorted(p->unmerged_leaves.begin(), p->unmerged_leaves.end()) ||
        std::adjacent_find(p->unmerged_leaves.begin(), p->unmerged_leaves.end()) != p->unmerged_leaves.end()) {
      throw tree_error("unmerged leaves not in increasing order");
    }
    for (auto l : p->unmerged_leaves) {
      const LeafIndex u(l);
      if (leaf(u) == nullptr || !in_subtree(NodeIndex(x), u.node())) {
        throw tree_error("unmerged leaf is not an occupied leaf below its parent");
      }
      // Walks up from the unmerged leaf and stops at x. Any occupied node passed on the way must
      // list the leaf too: if node 3 lists leaf 1, an occupied node 1 has to list it as well.
      for (auto between : direct_path(u.node(), n)) {
        if (between == NodeIndex(x)) break;
        const ParentNode* b = parent_node(between);
        if (b != nullptr && !contains_leaf(b->unmerged_leaves, u)) {
          throw tree_error("unmerged leaf missing from an intermediate node");
        }
      }
    }
  }

  // Comes after the list checks because the comparison inside expects unmerged leaves in
  // increasing order.
  if (!parent_hashes_valid()) throw tree_error("parent hashes do not verify");

  std::vector<Bytes> encryption_keys;
  std::vector<Bytes> signature_keys;
  for (const auto& node : nodes_) {
    if (!node) continue;
    encryption_keys.push_back(node->encryption_key());
    if (const auto* l = std::get_if<LeafNode>(&node->value)) signature_keys.push_back(l->signature_key);
  }
  // The two kinds are compared separately. Encryption keys must be unique across leaves and
  // parents together, signature keys across leaves; sorting brings duplicates side by side.
  for (auto* keys : {&encryption_keys, &signature_keys}) {
    std::sort(keys->begin(), keys->end());
    if (std::adjacent_find(keys->begin(), keys->end()) != keys->end()) throw tree_error("duplicate public key");
  }
}

void RatchetTree::check_new_leaf(const LeafNode& candidate, std::optional<LeafIndex> slot) const {
  // Includes the node at `slot`, so a member replacing its own leaf must bring a new encryption
  // key.
  for (const auto& node : nodes_) {
    if (node && node->encryption_key() == candidate.encryption_key) throw tree_error("encryption key already in use");
  }
  const auto type = static_cast<std::uint16_t>(candidate.credential.credential_type);
  for (auto j : member_leaves()) {
    // The leaf being replaced is skipped, so a member may keep its signature key and its old
    // credential type does not restrict the new one.
    if (slot && j == *slot) continue;
    const LeafNode& other = *leaf(j);
    if (other.signature_key == candidate.signature_key) throw tree_error("signature key already in use");
    if (!other.capabilities.supports_credential(type) ||
        !candidate.capabilities.supports_credential(static_cast<std::uint16_t>(other.credential.credential_type))) {
      throw tree_error("credential types not supported both ways");
    }
  }
}

}  // namespace vez_crypto_core::mls
