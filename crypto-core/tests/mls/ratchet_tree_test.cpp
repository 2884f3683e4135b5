/*
 * Checks the MLS ratchet tree in two ways: against the interop vector files, and through edits on
 * small trees built from freshly generated leaves. Vector tests decode a tree, compare its hashes
 * and resolutions or apply one proposal, and compare the encoding again. The fixture tests build a
 * tree from `member()` leaves and follow how adding, removing, updating and merging a path change
 * its size, its unmerged lists and its cached hashes. In the node numbering used throughout, leaf
 * i is node 2i and parents have odd numbers, so four leaves give nodes 0 to 6 with root 3.
 */
#include "mls/ratchet_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mls/key_package.hpp"
#include "mls/proposals.hpp"
#include "mls/treekem.hpp"
#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(RatchetTreeVectors, TreeValidation) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "tree-validation.json");
  int ran = 0;
  for (const auto& v : vectors) {
    if (v["cipher_suite"] != kCipherSuite) continue;
    // The trace counts entries that passed the suite filter, not positions in the file.
    SCOPED_TRACE("entry " + std::to_string(ran));
    const auto encoded = from_hex(v["tree"]);
    const auto tree = tls::decode<RatchetTree>(encoded);
    // Decoding must lose nothing: encoding again has to give the same bytes, or members would
    // disagree on the tree they hash and send.
    EXPECT_EQ(tls::encode(tree), encoded);

    const auto hashes = tree.tree_hashes();
    // Both sizes are asserted, not just expected, because the loop below indexes the two JSON
    // arrays up to `width()`. Blank nodes count too, so three members in a four-leaf tree still
    // mean seven entries.
    ASSERT_EQ(hashes.size(), v["tree_hashes"].size());
    ASSERT_EQ(tree.width(), v["resolutions"].size());
    for (std::uint32_t x = 0; x < tree.width(); ++x) {
      EXPECT_EQ(to_hex(hashes[x]), v["tree_hashes"][x].get<std::string>()) << "node " << x;
      std::vector<std::uint32_t> resolution;
      for (auto n : tree.resolution(NodeIndex(x))) resolution.push_back(n.value);
      EXPECT_EQ(resolution, v["resolutions"][x].get<std::vector<std::uint32_t>>()) << "node " << x;
    }
    // Tested apart from `validate()` so that a broken parent hash chain shows up as such and not
    // only as a general validation failure.
    EXPECT_TRUE(tree.parent_hashes_valid());
    EXPECT_NO_THROW(tree.validate(from_hex(v["group_id"])));
    ++ran;
  }
  // Pins the number of matching entries. Without it, a filter that matched nothing would let the
  // test pass with no tree checked.
  EXPECT_EQ(ran, 14);
}

// The vectors are for suite 1, whose KEM, hash and signature are ours; no AEAD is involved.
TEST(RatchetTreeVectors, TreeOperations) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "tree-operations.json");
  // No suite filter here, unlike the validation test: each entry of the file is run.
  for (const auto& v : vectors) {
    auto tree = tls::decode<RatchetTree>(from_hex(v["tree_before"]));
    // Hashing before the edit also fills the cached node hashes, so the comparison after the edit
    // would reveal a hash that the edit failed to refresh.
    EXPECT_EQ(to_hex(tree.tree_hash()), v["tree_hash_before"].get<std::string>());
    const auto proposal = tls::decode<Proposal>(from_hex(v["proposal"]));
    const LeafIndex sender(v["proposal_sender"].get<std::uint32_t>());
    SCOPED_TRACE("proposal type " + std::to_string(static_cast<int>(proposal.type())));
    if (const auto* add = std::get_if<Add>(&proposal.content)) {
      tree.add_leaf(add->key_package.leaf_node);
    } else if (const auto* update = std::get_if<Update>(&proposal.content)) {
      // An update replaces the leaf of whoever sent the proposal, so this branch needs the sender;
      // a remove carries the index of its target, and an add lets the tree pick the slot.
      tree.update_leaf(sender, update->leaf_node);
    } else if (const auto* remove = std::get_if<Remove>(&proposal.content)) {
      tree.remove_leaf(LeafIndex(remove->removed));
    } else {
      FAIL() << "unexpected proposal type";
    }
    // The encoding shows that the right nodes were blanked, filled or truncated; the hash then
    // shows that the cache followed those changes.
    EXPECT_EQ(to_hex(tls::encode(tree)), v["tree_after"].get<std::string>());
    EXPECT_EQ(to_hex(tree.tree_hash()), v["tree_hash_after"].get<std::string>());
  }
}

// A tree whose validation fails once one field is altered after the fact.
TEST(RatchetTreeVectors, ValidationCatchesTampering) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "tree-validation.json");
  // The largest suite-3 tree with unmerged leaves exercises every check.
  const nlohmann::json* chosen = nullptr;
  for (const auto& v : vectors) {
    // Each match overwrites the pointer, so the last matching entry is used. The size counts hex
    // digits: more than 4000 digits is more than 2000 bytes of encoded tree. The pointer refers
    // into `vectors`, which lives until the test ends.
    if (v["cipher_suite"] == kCipherSuite && v["tree"].get<std::string>().size() > 4000) chosen = &v;
  }
  ASSERT_NE(chosen, nullptr);
  const auto group_id = from_hex((*chosen)["group_id"]);
  const auto original = tls::decode<RatchetTree>(from_hex((*chosen)["tree"]));
  // The untouched tree has to validate first; otherwise the failures expected below would prove
  // nothing about the changes.
  ASSERT_NO_THROW(original.validate(group_id));

  auto other_group = group_id;
  // Leaves that came from an update or a commit sign the group id along with their content, so one
  // extra byte must make their signatures fail.
  other_group.push_back(0);
  EXPECT_THROW(original.validate(other_group), CryptoCoreError);

  // Flip one byte of a parent node key: parent hashes no longer chain.
  auto encoded = tls::encode(original);
  // Parents have odd node numbers, hence the start at 1 and the step of 2. The search relies on
  // the chosen tree having at least one parent that is not blank.
  std::uint32_t first_parent = 1;
  while (original.parent_node(NodeIndex(first_parent)) == nullptr) first_parent += 2;
  const auto& key = original.parent_node(NodeIndex(first_parent))->encryption_key;
  // Finds the key inside the encoded tree by its bytes. The flip changes only the first key byte
  // and leaves every length prefix alone, so the result still decodes and the error is left for
  // validation to find.
  auto at = std::search(encoded.begin(), encoded.end(), key.begin(), key.end());
  ASSERT_NE(at, encoded.end());
  *at ^= 1;
  const auto tampered = tls::decode<RatchetTree>(encoded);
  EXPECT_FALSE(tampered.parent_hashes_valid());
  EXPECT_THROW(tampered.validate(group_id), CryptoCoreError);
}

TEST(RatchetTreeCodec, RejectsMalformedTrees) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Entries are optional<Node>: 00 blank, 01 followed by node type (01 leaf, 02 parent) and node.
  for (const auto& c : {Case{"empty", "00"}, Case{"trailing blank", "0100"},
                        Case{"parent at leaf position", "050102000000"}, Case{"unknown node type", "03010300"}}) {
    EXPECT_THROW(tls::decode<RatchetTree>(from_hex(c.hex)), tls::DecodeError) << c.name;
  }
}

// ---- membership edits on trees of generated leaves ----

class RatchetTreeEdits : public ::testing::Test {
 protected:
  // The signing key is dropped on return, so a leaf from here cannot be signed again. Tests that
  // change signed fields and still need a valid leaf, or that commit, build their own package and
  // keep the signer.
  static LeafNode member(int n) {
    const auto signer = generate_signature_key_pair();
    const std::string name = "member-" + std::to_string(n);
    auto bundle =
        build_key_package(signer, Credential::basic({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}),
                          1'700'000'000, false);
    return bundle.key_package.leaf_node;
  }
  static ParentNode parent_with(std::vector<std::uint32_t> unmerged) {
    return ParentNode{random_bytes(kHpkePublicKeySize), {}, std::move(unmerged)};
  }
};

TEST_F(RatchetTreeEdits, AddFillsLeftmostBlankAndExtends) {
  // Capacity doubles when no slot is free: one leaf, then two, then four when leaf 2 arrives and
  // slot 3 stays blank. Removing leaf 1 leaves a hole but no smaller tree, because leaf 2 still
  // occupies the right half. The final members are leaves 0, 1 and 2.
  RatchetTree tree(member(0));
  EXPECT_EQ(tree.add_leaf(member(1)), LeafIndex(1));
  EXPECT_EQ(tree.leaf_count(), LeafCount(2));
  EXPECT_EQ(tree.add_leaf(member(2)), LeafIndex(2));
  EXPECT_EQ(tree.leaf_count(), LeafCount(4));
  tree.remove_leaf(LeafIndex(1));
  EXPECT_EQ(tree.add_leaf(member(3)), LeafIndex(1)) << "a hole is refilled before the tree grows";
  EXPECT_EQ(tree.member_leaves().size(), 3u);
}

TEST_F(RatchetTreeEdits, RemoveTruncatesEmptyRightHalves) {
  RatchetTree tree(member(0));
  // Five members need eight slots, with leaf 4 alone in the right half. Removing it brings the
  // tree back to four slots.
  for (int i = 1; i < 5; ++i) tree.add_leaf(member(i));
  ASSERT_EQ(tree.leaf_count(), LeafCount(8));
  tree.remove_leaf(LeafIndex(4));
  EXPECT_EQ(tree.leaf_count(), LeafCount(4));
  tree.remove_leaf(LeafIndex(1));
  EXPECT_EQ(tree.leaf_count(), LeafCount(4)) << "leaf 3 keeps the right half";
  tree.remove_leaf(LeafIndex(3));
  EXPECT_EQ(tree.leaf_count(), LeafCount(4)) << "leaf 2 still sits in the right half";
  // With leaves 1 and 3 already gone, this empties the right half of four, and the remaining
  // two-leaf tree has an empty right half as well. Truncation has to repeat, 4 to 2 to 1, not stop
  // after one halving.
  tree.remove_leaf(LeafIndex(2));
  EXPECT_EQ(tree.leaf_count(), LeafCount(1));
  // Leaf indexes beyond the shrunken tree are refused, both for removal and for update, although 2
  // and 3 were valid earlier.
  EXPECT_THROW(tree.remove_leaf(LeafIndex(3)), CryptoCoreError);
  EXPECT_THROW(tree.update_leaf(LeafIndex(2), member(9)), CryptoCoreError);
}

TEST_F(RatchetTreeEdits, AddMarksNewLeafUnmergedAtNonBlankAncestors) {
  RatchetTree tree(member(0));
  tree.add_leaf(member(1));
  tree.add_leaf(member(2));
  // Give leaves 0 and 1 a path as a commit from leaf 0 would.
  const auto path = tree.filtered_direct_path(LeafIndex(0));
  std::vector<Bytes> keys;
  // `merge_path` gets one key for each node of the filtered path. Here that is nodes 1 and 3,
  // since leaf 1 and leaf 2 make both copaths non-empty.
  for (std::size_t k = 0; k < path.size(); ++k) keys.push_back(random_bytes(kHpkePublicKeySize));
  tree.merge_path(LeafIndex(0), keys);
  ASSERT_NE(tree.parent_node(NodeIndex(3)), nullptr);
  // Node 5 is above leaves 2 and 3 only, so a path from leaf 0 leaves it blank.
  ASSERT_EQ(tree.parent_node(NodeIndex(5)), nullptr);

  const auto added = tree.add_leaf(member(3));
  EXPECT_EQ(added, LeafIndex(3));
  // Leaf 3 does not know the private key of node 3, so it is listed there. Node 5 is also its
  // ancestor but has no key, and so keeps no list.
  EXPECT_EQ(tree.parent_node(NodeIndex(3))->unmerged_leaves, (std::vector<std::uint32_t>{3}));
  // Resolution of the root: the root itself followed by its unmerged leaf.
  std::vector<NodeIndex> expected{NodeIndex(3), NodeIndex(6)};
  EXPECT_EQ(tree.resolution(NodeIndex(3)), expected);
  // Excluding leaf 3 drops its node 6 from the resolution. A committer needs this to avoid
  // encrypting path secrets to members added in the same commit, who receive theirs in the
  // welcome.
  const std::vector<LeafIndex> excluded{LeafIndex(3)};
  EXPECT_EQ(tree.resolution(NodeIndex(3), excluded), std::vector<NodeIndex>{NodeIndex(3)});
  // Blank parent 5 resolves to its occupied leaves.
  EXPECT_EQ(tree.resolution(NodeIndex(5)), (std::vector<NodeIndex>{NodeIndex(4), NodeIndex(6)}));
}

// Unmerged lists of a received tree are checked before anything relies on them.
TEST_F(RatchetTreeEdits, ValidationRefusesBadUnmergedLists) {
  const Bytes group_id{7};
  // This signer is kept because `prepare_update_path` needs its seed to sign the new leaf of the
  // committer.
  const auto signer = generate_signature_key_pair();
  const std::string name = "committer";
  RatchetTree tree(
      build_key_package(signer, Credential::basic({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}),
                        1'700'000'000, false)
          .key_package.leaf_node);
  tree.add_leaf(member(1));
  tree.add_leaf(member(2));
  // A real update path is used here instead of random keys, because `validate()` also checks
  // parent hashes and leaf signatures. The whole tree is replaced by the one it returns.
  tree = prepare_update_path(tree, LeafIndex(0), *tree.leaf(LeafIndex(0)), group_id, signer.seed).tree;
  tree.add_leaf(member(3));  // the root (node 3) lists leaf 3 as unmerged
  ASSERT_EQ(tree.parent_node(NodeIndex(3))->unmerged_leaves, std::vector<std::uint32_t>{3});
  // Shows that a correct list, {3}, is accepted before the lists below are tried.
  ASSERT_NO_THROW(tree.validate(group_id));

  auto with_root_unmerged = [&](std::vector<std::uint32_t> unmerged) {
    // Decodes the tree as a plain list of optional nodes so that the root's list can be
    // overwritten directly, with no tree operation keeping it in order. The shared `tree` is not
    // changed, so each case starts from the same state.
    auto nodes = tls::decode<std::vector<std::optional<Node>>>(tls::encode(tree));
    std::get<ParentNode>(nodes[3]->value).unmerged_leaves = std::move(unmerged);
    return tls::decode<RatchetTree>(tls::encode(nodes));
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> unmerged;
  };
  // Each list keeps the valid entry 3 and adds one bad entry. In {3, 2}, for example, both leaves
  // exist below the root and only the ascending order is broken.
  for (const auto& c : {Case{"leaf outside the tree", {3, 1000}}, Case{"unsorted", {3, 2}}, Case{"repeated", {3, 3}},
                        Case{"blank leaf", {3, 5}}}) {
    EXPECT_THROW(with_root_unmerged(c.unmerged).validate(group_id), CryptoCoreError) << c.name;
  }
}

// Every member must support every credential type in use (RFC 9420 section 7.3): one x509
// member is refused while the others support basic only, and accepted once they all list x509.
TEST_F(RatchetTreeEdits, ValidationWantsEveryCredentialTypeSupportedByAll) {
  const auto signer = generate_signature_key_pair();
  const Credential x509{CredentialType::x509, {}, {Certificate{{1, 2, 3}}}};
  LeafNode certified = build_key_package(signer, x509, 1'700'000'000, false).key_package.leaf_node;
  // Appended, not assigned: the leaf must go on supporting basic, which the other members use.
  certified.capabilities.credentials.push_back(static_cast<std::uint16_t>(CredentialType::x509));
  // The signature covers the capabilities, so the leaf is signed again after the change. Leaves
  // made for a key package do not sign a group id or a position, which is why an empty id and
  // index 0 also serve for the leaves placed at 1 and 2 below.
  certified.sign(signer.secret_key, {}, LeafIndex(0));
  const auto tree_of = [&](bool others_support_x509) {
    RatchetTree tree(certified);
    for (int n = 1; n <= 2; ++n) {
      const auto other_signer = generate_signature_key_pair();
      const std::string name = "member-" + std::to_string(n);
      LeafNode other = build_key_package(other_signer, Credential::basic(as_bytes(name)), 1'700'000'000, false)
                           .key_package.leaf_node;
      if (others_support_x509) {
        other.capabilities.credentials.push_back(static_cast<std::uint16_t>(CredentialType::x509));
        other.sign(other_signer.secret_key, {}, LeafIndex(0));
      }
      tree.add_leaf(std::move(other));
    }
    return tree;
  };
  const Bytes group_id{7};
  // A try block is used instead of `EXPECT_THROW` so that the message can be checked. Otherwise a
  // failure for some other reason, such as a bad signature, would pass for the credential check.
  try {
    tree_of(false).validate(group_id);
    ADD_FAILURE() << "an x509 member among basic-only members was accepted";
  } catch (const CryptoCoreError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("credential type not supported by every member"));
  }
  EXPECT_NO_THROW(tree_of(true).validate(group_id));
}

// Trees cache node hashes and share nodes between copies. After every edit the tree must hash
// like a freshly decoded copy of itself, and a copy taken before the edit must stay as it was.
TEST_F(RatchetTreeEdits, EditsKeepHashesCurrentAndCopiesApart) {
  using Edit = std::function<void(RatchetTree&)>;
  // Shared by reference between `add` and `update` and never reset between cases, so every leaf
  // they create has its own name. The edits must not outlive this variable.
  int next_member = 1;
  const Edit add = [&](RatchetTree& t) { t.add_leaf(member(next_member++)); };
  const auto remove = [](std::uint32_t leaf) {
    return Edit([leaf](RatchetTree& t) { t.remove_leaf(LeafIndex(leaf)); });
  };
  const auto update = [&](std::uint32_t leaf) {
    // `leaf` is captured by value because it is a parameter of the outer lambda and is gone when
    // the edit runs; the counter has to stay a reference.
    return Edit([&, leaf](RatchetTree& t) { t.update_leaf(LeafIndex(leaf), member(next_member++)); });
  };
  const auto commit_path = [](std::uint32_t leaf) {
    return Edit([leaf](RatchetTree& t) {
      // The number of keys is worked out when the edit runs, since the filtered path depends on
      // which leaves are occupied then. Random keys are enough because these trees are only hashed
      // and compared, never validated.
      std::vector<Bytes> keys(t.filtered_direct_path(LeafIndex(leaf)).size());
      for (auto& key : keys) key = random_bytes(kHpkePublicKeySize);
      t.merge_path(LeafIndex(leaf), keys);
    });
  };
  struct Case {
    const char* name;
    std::vector<Edit> edits;
  };
  // The first case crosses a size boundary repeatedly: the fourth add puts leaf 4 into a tree of
  // eight slots, `remove(4)` cuts it back to four, and the next two edits do the same again. In
  // the second, leaf 4 arrives after paths were committed, so the old root, node 3, becomes the
  // left child of a new root, node 7.
  const Case cases[] = {
      {"grow, shrink, grow again", {add, add, add, add, remove(4), add, remove(4)}},
      {"add below committed paths", {add, add, commit_path(0), add, commit_path(3), add, add}},
      {"update and remove inside", {add, add, add, commit_path(1), update(2), remove(1), add, commit_path(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RatchetTree tree(member(0));
    for (std::size_t step = 0; step < c.edits.size(); ++step) {
      SCOPED_TRACE("edit " + std::to_string(step));
      const RatchetTree before = tree;
      // Hash and encoding are taken before the edit. Computing the hash also fills the caches of
      // nodes shared with `tree`, which is the state in which a stale hash could survive.
      const Bytes before_hash = before.tree_hash();
      const Bytes before_encoding = tls::encode(before);
      c.edits[step](tree);
      // The decoded copy shares no nodes with `tree` and has to compute its hashes afresh, so it
      // serves as the reference.
      EXPECT_EQ(tree.tree_hash(), tls::decode<RatchetTree>(tls::encode(tree)).tree_hash());
      // Compares node by node, so a stale hash below the root is found even if the root hash
      // happens to be right.
      EXPECT_EQ(tree.tree_hashes(), tls::decode<RatchetTree>(tls::encode(tree)).tree_hashes());
      EXPECT_EQ(tls::encode(before), before_encoding);
      EXPECT_EQ(before.tree_hash(), before_hash);
      // Guards against an edit that does nothing, for which the checks above would pass trivially.
      EXPECT_NE(tree, before);
    }
  }
}

TEST_F(RatchetTreeEdits, NewLeafChecks) {
  RatchetTree tree(member(0));
  tree.add_leaf(member(1));
  // A copy, because its keys are reused in the leaves below.
  const LeafNode existing = *tree.leaf(LeafIndex(1));

  LeafNode same_encryption_key = member(2);
  // The altered leaves are not signed again. One of them is still expected to be accepted below,
  // so `check_new_leaf` looks at keys and capabilities here, not at the signature.
  same_encryption_key.encryption_key = existing.encryption_key;
  LeafNode same_signature_key = member(3);
  same_signature_key.signature_key = existing.signature_key;
  LeafNode no_basic = member(4);
  // Replaces the whole list, so this leaf no longer supports the basic credentials of the two
  // members.
  no_basic.capabilities.credentials = {static_cast<std::uint16_t>(CredentialType::x509)};

  struct Case {
    const char* name;
    const LeafNode* leaf;
    // Empty for a leaf being added; otherwise the slot whose occupant it replaces. A replacement
    // may keep the signature key of that occupant but must bring a new encryption key, so reusing
    // the first passes at leaf 1 while reusing the second fails there.
    std::optional<LeafIndex> slot;
    bool accepted;
  };
  const LeafNode fresh = member(5);
  for (const auto& c : {Case{"fresh leaf", &fresh, std::nullopt, true},
                        Case{"encryption key in use", &same_encryption_key, std::nullopt, false},
                        Case{"signature key in use", &same_signature_key, std::nullopt, false},
                        Case{"own signature key at own slot", &same_signature_key, LeafIndex(1), true},
                        Case{"same encryption key at own slot", &existing, LeafIndex(1), false},
                        Case{"credential type unsupported", &no_basic, std::nullopt, false}}) {
    if (c.accepted) {
      EXPECT_NO_THROW(tree.check_new_leaf(*c.leaf, c.slot)) << c.name;
    } else {
      EXPECT_THROW(tree.check_new_leaf(*c.leaf, c.slot), CryptoCoreError) << c.name;
    }
  }
}

}  // namespace
}  // namespace vez_crypto_core::mls
