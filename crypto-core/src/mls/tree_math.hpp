#pragma once
// Index arithmetic of the left-balanced array tree (RFC 9420 appendix C). Leaves sit at even
// node indices (leaf i at node 2i), parents at odd ones; the tree always has a power-of-two
// number of leaves.
//
//                    7
//            3               11
//        1       5       9       13
//      0   2   4   6   8   10  12  14     node index
//      0   1   2   3   4   5   6   7      leaf index

#include <compare>
#include <cstdint>
#include <vector>

#include "mls/tls_codec.hpp"

namespace vez_crypto_core::mls {

struct NodeIndex;

struct LeafIndex {
  std::uint32_t value = 0;
  constexpr LeafIndex() = default;
  constexpr explicit LeafIndex(std::uint32_t v) : value(v) {}
  TLS_FIELDS(value)
  [[nodiscard]] constexpr NodeIndex node() const;
  auto operator<=>(const LeafIndex&) const = default;
};

struct NodeIndex {
  std::uint32_t value = 0;
  constexpr NodeIndex() = default;
  constexpr explicit NodeIndex(std::uint32_t v) : value(v) {}
  TLS_FIELDS(value)
  [[nodiscard]] constexpr bool is_leaf() const { return (value & 1u) == 0; }
  // Only meaningful for leaf nodes.
  [[nodiscard]] constexpr LeafIndex leaf() const { return LeafIndex(value >> 1); }
  auto operator<=>(const NodeIndex&) const = default;
};

constexpr NodeIndex LeafIndex::node() const { return NodeIndex(value * 2); }

// Number of leaves of a full tree.
struct LeafCount {
  std::uint32_t value = 0;
  constexpr LeafCount() = default;
  constexpr explicit LeafCount(std::uint32_t v) : value(v) {}
  // The smallest power of two that holds `n` leaves (at least 1).
  static LeafCount full(std::uint32_t n);
  // Leaf count of a tree with `width` nodes; `width` must be 2^(d+1) - 1.
  static LeafCount from_width(std::uint32_t width);
  [[nodiscard]] std::uint32_t width() const { return value == 0 ? 0 : 2 * (value - 1) + 1; }
  auto operator<=>(const LeafCount&) const = default;
};

// Level of a node: leaves 0, their parents 1, and so on.
std::uint32_t level(NodeIndex x);
NodeIndex root(LeafCount n);
// Children of a parent node; throws std::logic_error for leaves.
NodeIndex left(NodeIndex x);
NodeIndex right(NodeIndex x);
// Parent and sibling; throw std::logic_error for the root.
NodeIndex parent(NodeIndex x, LeafCount n);
NodeIndex sibling(NodeIndex x, LeafCount n);
// Ancestors from x's parent up to the root.
std::vector<NodeIndex> direct_path(NodeIndex x, LeafCount n);
// Siblings of x and of its ancestors below the root.
std::vector<NodeIndex> copath(NodeIndex x, LeafCount n);
// Lowest node whose subtree holds both nodes.
NodeIndex common_ancestor(NodeIndex x, NodeIndex y);
// True when x lies in the subtree headed by `head` (x == head included).
bool in_subtree(NodeIndex head, NodeIndex x);

}  // namespace vez_crypto_core::mls
