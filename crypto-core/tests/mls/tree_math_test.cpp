/*
 * Checks the index arithmetic of the array-based binary tree, where leaves sit at even node
 * numbers and parents at odd ones. The interop vectors cover single steps (left, right, parent,
 * sibling) for every node, and small hand-worked trees cover paths, ancestors and subtrees. The
 * last test pins which exception misuse raises.
 */
#include "mls/tree_math.hpp"

#include <gtest/gtest.h>

#include "vectors.hpp"

namespace vez_crypto_core::mls {
namespace {

// The vectors write null where a node has no such relative; this becomes nullopt so both sides
// compare as optionals.
std::optional<std::uint32_t> expected(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::uint32_t>();
}

TEST(TreeMath, OfficialVectors) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "tree-math.json");
  for (const auto& v : vectors) {
    const LeafCount n(v["n_leaves"].get<std::uint32_t>());
    SCOPED_TRACE("n_leaves=" + std::to_string(n.value));
    // Must hold before the loop, which uses the width to index the arrays of the vector.
    ASSERT_EQ(n.width(), v["n_nodes"].get<std::uint32_t>());
    EXPECT_EQ(root(n).value, v["root"].get<std::uint32_t>());
    for (std::uint32_t i = 0; i < n.width(); ++i) {
      const NodeIndex x(i);
      const bool is_root = x == root(n);
      // The leaf test comes first because left throws on a leaf; likewise the root is kept away
      // from parent below.
      EXPECT_EQ(x.is_leaf() ? std::nullopt : std::optional(left(x).value), expected(v["left"][i])) << i;
      EXPECT_EQ(x.is_leaf() ? std::nullopt : std::optional(right(x).value), expected(v["right"][i])) << i;
      EXPECT_EQ(is_root ? std::nullopt : std::optional(parent(x, n).value), expected(v["parent"][i])) << i;
      EXPECT_EQ(is_root ? std::nullopt : std::optional(sibling(x, n).value), expected(v["sibling"][i])) << i;
    }
  }
}

TEST(TreeMath, PathsAndAncestorsInAnEightLeafTree) {
  const LeafCount n(8);
  auto values = [](const std::vector<NodeIndex>& nodes) {
    std::vector<std::uint32_t> out;
    for (auto x : nodes) out.push_back(x.value);
    return out;
  };
  EXPECT_EQ(values(direct_path(NodeIndex(4), n)), (std::vector<std::uint32_t>{5, 3, 7}));
  // Siblings of the node itself and of its path below the root: 4 has 6, 5 has 1, and 3 has 11.
  EXPECT_EQ(values(copath(NodeIndex(4), n)), (std::vector<std::uint32_t>{6, 1, 11}));
  EXPECT_TRUE(direct_path(root(n), n).empty());

  struct Case {
    std::uint32_t x, y, ancestor;
  };
  // Includes a node paired with itself (2, 2) and a node paired with its own ancestor (9, 11),
  // where the ancestor is the answer.
  for (auto c :
       {Case{0, 2, 1}, Case{0, 14, 7}, Case{4, 6, 5}, Case{8, 12, 11}, Case{2, 2, 2}, Case{1, 6, 3}, Case{9, 11, 11}}) {
    EXPECT_EQ(common_ancestor(NodeIndex(c.x), NodeIndex(c.y)).value, c.ancestor) << c.x << "," << c.y;
    EXPECT_EQ(common_ancestor(NodeIndex(c.y), NodeIndex(c.x)).value, c.ancestor) << c.y << "," << c.x;
  }
  // Node 3 covers nodes 0 to 6, so 6 is inside and 8 is not; a leaf covers only itself.
  EXPECT_TRUE(in_subtree(NodeIndex(3), NodeIndex(6)));
  EXPECT_FALSE(in_subtree(NodeIndex(3), NodeIndex(8)));
  EXPECT_FALSE(in_subtree(NodeIndex(0), NodeIndex(1)));
}

TEST(TreeMath, LeafCountsAndMisuse) {
  // full rounds up to a power of two, with 0 giving 1 and 5 giving 8.
  EXPECT_EQ(LeafCount::full(0).value, 1u);
  EXPECT_EQ(LeafCount::full(5).value, 8u);
  EXPECT_EQ(LeafCount::full(8).value, 8u);
  // A tree of n leaves has 2n - 1 nodes, so 15 gives 8 and an even width fits no tree.
  EXPECT_EQ(LeafCount::from_width(15).value, 8u);
  EXPECT_THROW(LeafCount::from_width(14), std::invalid_argument);
  // Node 2 is a leaf, and node 3 is the root of a four-leaf tree.
  EXPECT_THROW(left(NodeIndex(2)), std::logic_error);
  EXPECT_THROW(parent(NodeIndex(3), LeafCount(4)), std::logic_error);
}

}  // namespace
}  // namespace vez_crypto_core::mls
