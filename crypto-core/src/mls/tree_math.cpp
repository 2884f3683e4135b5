/*
 * Works out positions in the array tree from the bits of a node index, without a stored tree. The
 * number of trailing one bits is a node's level; the child, parent and subtree functions build on
 * it, and both path functions climb with parent until they meet the root.
 */
#include "mls/tree_math.hpp"

#include <bit>
#include <stdexcept>

namespace vez_crypto_core::mls {

LeafCount LeafCount::full(std::uint32_t n) { return LeafCount(n <= 1 ? 1 : std::bit_ceil(n)); }

LeafCount LeafCount::from_width(std::uint32_t width) {
  // Width 7 gives 4 leaves. The largest 32-bit width wraps to 0 here and is refused too.
  if (width == 0 || !std::has_single_bit(width + 1)) throw std::invalid_argument("not a full tree width");
  return LeafCount((width + 1) / 2);
}

std::uint32_t level(NodeIndex x) { return static_cast<std::uint32_t>(std::countr_one(x.value)); }

NodeIndex root(LeafCount n) { return NodeIndex(std::bit_floor(n.width()) - 1); }

NodeIndex left(NodeIndex x) {
  const auto k = level(x);
  if (k == 0) throw std::logic_error("leaf node has no children");
  return NodeIndex(x.value ^ (1u << (k - 1)));
}

NodeIndex right(NodeIndex x) {
  const auto k = level(x);
  if (k == 0) throw std::logic_error("leaf node has no children");
  // Node 3 has level 2, so left gives 3 ^ 2 = 1 and this gives 3 ^ 6 = 5.
  return NodeIndex(x.value ^ (3u << (k - 1)));
}

NodeIndex parent(NodeIndex x, LeafCount n) {
  if (x == root(n)) throw std::logic_error("root node has no parent");
  const auto k = level(x);
  const std::uint32_t b = (x.value >> (k + 1)) & 1u;
  // Node 5 has level 1 and b = 1: (5 | 2) ^ 4 = 3.
  return NodeIndex((x.value | (1u << k)) ^ (b << (k + 1)));
}

NodeIndex sibling(NodeIndex x, LeafCount n) {
  const NodeIndex p = parent(x, n);
  return x < p ? right(p) : left(p);
}

std::vector<NodeIndex> direct_path(NodeIndex x, LeafCount n) {
  std::vector<NodeIndex> path;
  const NodeIndex r = root(n);
  while (x != r) {
    x = parent(x, n);
    path.push_back(x);
  }
  return path;
}

std::vector<NodeIndex> copath(NodeIndex x, LeafCount n) {
  std::vector<NodeIndex> path;
  const NodeIndex r = root(n);
  while (x != r) {
    path.push_back(sibling(x, n));
    x = parent(x, n);
  }
  return path;
}

bool in_subtree(NodeIndex head, NodeIndex x) {
  // The subtree under a level-k node spans 2^k - 1 indices on each side of it.
  const std::uint64_t reach = (std::uint64_t{1} << level(head)) - 1;
  // Adding in 64 bits on both sides avoids wraparound near index 0 and near the top of the range.
  return std::uint64_t{x.value} + reach >= head.value && x.value <= head.value + reach;
}

NodeIndex common_ancestor(NodeIndex x, NodeIndex y) {
  if (in_subtree(y, x)) return y;
  if (in_subtree(x, y)) return x;
  std::uint32_t xn = x.value;
  std::uint32_t yn = y.value;
  std::uint32_t k = 0;
  while (xn != yn) {
    xn >>= 1;
    yn >>= 1;
    ++k;
  }
  // The early returns guarantee k >= 1, so the shift by k - 1 is valid. Nodes 0 and 4 meet after
  // three shifts, giving 0 + 4 - 1 = 3.
  return NodeIndex((xn << k) + (1u << (k - 1)) - 1);
}

}  // namespace vez_crypto_core::mls
