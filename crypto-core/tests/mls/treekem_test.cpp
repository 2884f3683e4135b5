/*
 * Drives update paths from sender to receivers. The sender first prepares a new tree and secrets,
 * then encrypts the path under a group context that holds the new tree's hash; a receiver merges
 * the public part into its own tree and only then decrypts with its private tree. The tests do
 * this with interop vectors and with groups built here, and compare trees and commit secrets on
 * both sides. Further tests feed in damaged or reused keys and store a private tree.
 */
#include "mls/treekem.hpp"

#include <gtest/gtest.h>

#include <map>

#include "mls/group_context.hpp"
#include "mls/key_package.hpp"
#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

// Encodes the context that path secrets are encrypted under. The base is copied and only its tree
// hash replaced, because that hash is known only once the path is in the tree; sender and receiver
// need identical bytes or decryption fails.
Bytes conas_bytes(const GroupContext& base, ByteView tree_hash) {
  GroupContext context = base;
  context.tree_hash.assign(tree_hash.begin(), tree_hash.end());
  return tls::encode(context);
}

// One member's secrets from a vector: the private tree for decrypting paths and the seed for
// signing its own.
struct VectorMember {
  PrivateTree private_tree;
  Bytes signature_seed;
};

// Decrypts `path` as every member but the sender.
std::map<std::uint32_t, DecryptedPath> process_as_members(const RatchetTree& merged,
                                                          const std::map<std::uint32_t, VectorMember>& members,
                                                          LeafIndex sender, const UpdatePath& path,
                                                          const GroupContext& base) {
  // Hashes the merged tree, not the one before the commit, to match what the sender encrypted
  // under.
  const Bytes context = conas_bytes(base, merged.tree_hash());
  std::map<std::uint32_t, DecryptedPath> results;
  for (const auto& [index, member] : members) {
    // The sender has no ciphertext addressed to itself, so its entry is absent from the results.
    if (LeafIndex(index) == sender) continue;
    auto result = decrypt_update_path(merged, member.private_tree, sender, path, {}, context);
    // The returned private tree must fit the public tree after the merge; the member's stored one
    // is left as it was, so the same members serve for the next path.
    EXPECT_TRUE(result.private_tree.consistent_with(merged)) << "leaf " << index;
    results.emplace(index, std::move(result));
  }
  return results;
}

TEST(TreeKemVectors, ProcessAndCreateUpdatePaths) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "treekem.json");
  int ran = 0;
  for (const auto& v : vectors) {
    // The loop is written out here, so a failed ASSERT in its body ends the whole test and not
    // just one entry.
    if (v["cipher_suite"] != kCipherSuite) continue;
    SCOPED_TRACE("entry " + std::to_string(ran++));
    const auto group_id = from_hex(v["group_id"]);
    const auto tree = tls::decode<RatchetTree>(from_hex(v["ratchet_tree"]));
    // Fields not set here keep their defaults and are encoded into the context as well;
    // conas_bytes fills in the tree hash later.
    GroupContext base;
    base.group_id = group_id;
    base.epoch = v["epoch"].get<std::uint64_t>();
    base.confirmed_transcript_hash = from_hex(v["confirmed_transcript_hash"]);

    std::map<std::uint32_t, VectorMember> members;
    for (const auto& lp : v["leaves_private"]) {
      const LeafIndex index(lp["index"].get<std::uint32_t>());
      // A blank leaf gives null, which the construction below would dereference.
      ASSERT_NE(tree.leaf(index), nullptr);
      PrivateTree priv(index,
                       HpkeKeyPair{SecureBytes(from_hex(lp["encryption_priv"])), tree.leaf(index)->encryption_key});
      // A member knows secrets only for some nodes above its leaf, so each listed node is set on
      // its own.
      for (const auto& ps : lp["path_secrets"])
        priv.set_path_secret(NodeIndex(ps["node"].get<std::uint32_t>()), from_hex(ps["path_secret"]));
      // Stops on badly loaded keys here, before they can show up as a puzzling decryption failure.
      ASSERT_TRUE(priv.consistent_with(tree));
      members.emplace(index.value, VectorMember{std::move(priv), from_hex(lp["signature_priv"])});
    }

    for (const auto& up : v["update_paths"]) {
      const LeafIndex sender(up["sender"].get<std::uint32_t>());
      SCOPED_TRACE("sender " + std::to_string(sender.value));
      const auto encoded = from_hex(up["update_path"]);
      const auto path = tls::decode<UpdatePath>(encoded);
      EXPECT_EQ(tls::encode(path), encoded);

      // The merge returns a new tree and leaves the starting one alone, so every update path of
      // the entry begins from the same state.
      const RatchetTree merged = merge_update_path(tree, sender, path, group_id);
      EXPECT_EQ(to_hex(merged.tree_hash()), up["tree_hash_after"].get<std::string>());
      for (const auto& [index, result] : process_as_members(merged, members, sender, path, base)) {
        EXPECT_EQ(to_hex(result.commit_secret), up["commit_secret"].get<std::string>()) << "leaf " << index;
        // The decrypted path secret shows as the key at the lowest node shared with the sender.
        const auto& expected_secret = up["path_secrets"][index];
        // The array is indexed by leaf number and may hold null; a member that has just decrypted
        // the path must have a secret listed.
        ASSERT_FALSE(expected_secret.is_null());
        // For leaves 0 and 2 (nodes 0 and 4) this is node 3, the first node on the sender's path
        // that also lies above the receiver.
        const auto* at_shared = result.private_tree.key(common_ancestor(sender.node(), LeafIndex(index).node()));
        ASSERT_NE(at_shared, nullptr);
        // The listed secret is turned into its key pair and compared by public key, since the
        // result exposes node keys and not the path secret.
        EXPECT_EQ(at_shared->public_key, node_key_pair(from_hex(expected_secret)).public_key) << "leaf " << index;
      }

      // Our own path from the same sender must be processed alike by everyone.
      auto prepared =
          prepare_update_path(tree, sender, *tree.leaf(sender), group_id, members.at(sender.value).signature_seed);
      // Encryption is a separate step after preparation because its context needs the hash of the
      // prepared tree.
      const auto own_path = encrypt_update_path(prepared, {}, conas_bytes(base, prepared.tree.tree_hash()));
      const RatchetTree own_merged = merge_update_path(tree, sender, own_path, group_id);
      // A receiver who sees only the public path must arrive at exactly the sender's tree, or the
      // two contexts would differ.
      EXPECT_EQ(own_merged, prepared.tree);
      for (const auto& [index, result] : process_as_members(own_merged, members, sender, own_path, base)) {
        EXPECT_TRUE(result.commit_secret.equals(prepared.commit_secret)) << "leaf " << index;
      }
      EXPECT_TRUE(prepared.private_tree.consistent_with(prepared.tree));
    }
  }
  // Guards against a run in which the suite filter skipped entries.
  EXPECT_EQ(ran, 11);
}

// Members built from our own key packages: a commit from one member reaches the others, new
// members are left out of the encryption and get their path secret through the welcome.
class TreeKemGroup : public ::testing::Test {
 protected:
  // Makes five members named m0 to m4, each with its own signer; signers_[i] and bundles_[i]
  // belong together, so both vectors must grow in step.
  void SetUp() override {
    for (int i = 0; i < 5; ++i) {
      signers_.push_back(generate_signature_key_pair());
      const std::string name = "m" + std::to_string(i);
      bundles_.push_back(build_key_package(
          signers_.back(), Credential::basic({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}),
          1'700'000'000, false));
    }
  }

  // Builds the starting private state of member i, holding only its leaf key. The position is
  // passed in because a key package does not fix one, and the key is cloned so the bundle can be
  // used again.
  PrivateTree leaf_keys(int i, LeafIndex at) const {
    const auto& key = bundles_[i].encryption_key;
    return PrivateTree(at, HpkeKeyPair{key.private_key.clone(), key.public_key});
  }

  // Must stay declared before base_, whose initializer reads it; members are initialized in order
  // of declaration.
  const Bytes group_id_{0x67, 0x72, 0x70};
  // The tree hash stays empty because conas_bytes sets it for each use.
  GroupContext base_{.version = kProtocolVersion,
                     .cipher_suite = kCipherSuite,
                     .group_id = group_id_,
                     .epoch = 1,
                     .tree_hash = {},
                     .confirmed_transcript_hash = {},
                     .extensions = {}};
  std::vector<SignatureKeyPair> signers_;
  std::vector<KeyPackageBundle> bundles_;
};

TEST_F(TreeKemGroup, CommitWithNewMembersReachesEveryone) {
  // Leaves 0..2 exist; leaf 0 commits adding 3 and 4.
  RatchetTree tree(bundles_[0].key_package.leaf_node);
  tree.add_leaf(bundles_[1].key_package.leaf_node);
  tree.add_leaf(bundles_[2].key_package.leaf_node);
  // Braced initializers run left to right, so member 3 is added before member 4. The fifth leaf
  // makes the tree grow from four leaf places to eight.
  std::vector<LeafIndex> added{tree.add_leaf(bundles_[3].key_package.leaf_node),
                               tree.add_leaf(bundles_[4].key_package.leaf_node)};
  ASSERT_EQ(added[0], LeafIndex(3));
  ASSERT_EQ(added[1], LeafIndex(4));

  LeafNode base_leaf = *tree.leaf(LeafIndex(0));
  auto prepared = prepare_update_path(tree, LeafIndex(0), base_leaf, group_id_, signers_[0].seed);
  // Sender, receivers and the failing new member all share these bytes, so the context cannot be
  // the reason for a difference between them.
  const Bytes context = conas_bytes(base_, prepared.tree.tree_hash());
  const auto path = encrypt_update_path(prepared, added, context);
  // Eight-leaf tree; leaf 0's path is nodes 1, 3, 7. Without new members node 3's copath side
  // (leaves 2, 3) resolves to leaf 2 alone and the root's (leaf 4) to nothing.
  ASSERT_EQ(path.nodes.size(), 3u);
  // Each size is the number of ciphertexts at that node. Node 1 has one, for leaf 1; the root
  // still sends its new public key, though nobody is left to encrypt to.
  EXPECT_EQ(path.nodes[0].encrypted_path_secret.size(), 1u);
  EXPECT_EQ(path.nodes[1].encrypted_path_secret.size(), 1u);
  EXPECT_EQ(path.nodes[2].encrypted_path_secret.size(), 0u);

  const RatchetTree merged = merge_update_path(tree, LeafIndex(0), path, group_id_);
  EXPECT_EQ(merged, prepared.tree);
  EXPECT_TRUE(merged.parent_hashes_valid());
  EXPECT_NO_THROW(merged.validate(group_id_));

  for (int i : {1, 2}) {
    // Receivers pass the same added list as the sender, since both sides must leave out the same
    // leaves to agree on which ciphertext is whose.
    auto result = decrypt_update_path(merged, leaf_keys(i, LeafIndex(i)), LeafIndex(0), path, added, context);
    EXPECT_TRUE(result.commit_secret.equals(prepared.commit_secret)) << i;
  }

  // A new member derives the shared keys from the path secret a welcome would carry.
  for (auto member : added) {
    auto secret = prepared.path_secret_for(member);
    ASSERT_TRUE(secret.has_value());
    PrivateTree joiner = leaf_keys(static_cast<int>(member.value), member);
    // Starts at the lowest node shared with the committer: node 3 for leaf 3, node 7 for leaf 4.
    // The keys further up are derived from that one secret, which is why the root key is present
    // afterwards.
    joiner.set_path_secrets_from(merged, LeafIndex(0), common_ancestor(NodeIndex(0), member.node()), *secret);
    EXPECT_TRUE(joiner.consistent_with(merged));
    EXPECT_NE(joiner.key(root(merged.leaf_count())), nullptr);
  }
  // The new members cannot decrypt the path itself: nothing was encrypted to them.
  EXPECT_THROW(decrypt_update_path(merged, leaf_keys(3, LeafIndex(3)), LeafIndex(0), path, added, context),
               CryptoCoreError);
}

TEST_F(TreeKemGroup, ReceiverRefusesDamagedPaths) {
  RatchetTree tree(bundles_[0].key_package.leaf_node);
  tree.add_leaf(bundles_[1].key_package.leaf_node);
  tree.add_leaf(bundles_[2].key_package.leaf_node);
  // The sender is leaf 1 (node 2) in a tree with four leaf places, so its path has two nodes, 1
  // and 3.
  auto prepared = prepare_update_path(tree, LeafIndex(1), *tree.leaf(LeafIndex(1)), group_id_, signers_[1].seed);
  const Bytes context = conas_bytes(base_, prepared.tree.tree_hash());
  const auto path = encrypt_update_path(prepared, {}, context);
  // Shows that the intact path merges, so each refusal below comes from the damage.
  ASSERT_NO_THROW(merge_update_path(tree, LeafIndex(1), path, group_id_));

  struct Case {
    const char* name;
    std::function<void(UpdatePath&)> damage;
  };
  // None of these edits is signed again, so changes to the leaf also leave its signature stale.
  // The last one captures the local tree by reference and must not outlive it.
  const std::vector<Case> cases{
      {"node key replaced", [](UpdatePath& p) { p.nodes[0].encryption_key = random_bytes(kHpkePublicKeySize); }},
      {"node missing", [](UpdatePath& p) { p.nodes.pop_back(); }},
      {"leaf not from a commit", [](UpdatePath& p) { p.leaf_node.leaf_node_source = LeafNodeSource::update; }},
      {"leaf parent hash altered", [](UpdatePath& p) { p.leaf_node.parent_hash[0] ^= 1; }},
      {"leaf key reused from the tree",
       [&](UpdatePath& p) { p.leaf_node.encryption_key = tree.leaf(LeafIndex(1))->encryption_key; }},
  };
  for (const auto& c : cases) {
    // A new copy per case keeps one case's damage out of the next.
    UpdatePath damaged = path;
    c.damage(damaged);
    EXPECT_THROW(merge_update_path(tree, LeafIndex(1), damaged, group_id_), CryptoCoreError) << c.name;
  }
  // Signed for another group or another leaf index.
  EXPECT_THROW(merge_update_path(tree, LeafIndex(1), path, Bytes{1, 2, 3}), CryptoCoreError);
  EXPECT_THROW(merge_update_path(tree, LeafIndex(2), path, group_id_), CryptoCoreError);

  // A wrong context (different tree hash) fails decryption.
  const RatchetTree merged = merge_update_path(tree, LeafIndex(1), path, group_id_);
  EXPECT_THROW(
      decrypt_update_path(merged, leaf_keys(0, LeafIndex(0)), LeafIndex(1), path, {}, conas_bytes(base_, Bytes(32))),
      CryptoCoreError);
  // The same call with the right context succeeds, so the failure before it comes from the tree
  // hash alone.
  EXPECT_NO_THROW(decrypt_update_path(merged, leaf_keys(0, LeafIndex(0)), LeafIndex(1), path, {}, context));
}

// A path whose node keys are signed into the leaf correctly but not fresh is refused.
TEST_F(TreeKemGroup, ReceiverRefusesPathKeysAlreadyInUse) {
  RatchetTree tree(bundles_[0].key_package.leaf_node);
  tree.add_leaf(bundles_[1].key_package.leaf_node);
  tree.add_leaf(bundles_[2].key_package.leaf_node);
  // Shared by all cases; this is no duplicate between them, because merging does not change the
  // starting tree.
  const Bytes fresh = generate_hpke_key_pair().public_key;
  // Builds a path that is correct in all but the freshness of its node keys. It takes one key for
  // each node on leaf 1's path, here two, lowest first.
  const auto path_with = [&](std::vector<Bytes> keys) {
    LeafNode leaf = *tree.leaf(LeafIndex(1));
    leaf.encryption_key = generate_hpke_key_pair().public_key;
    leaf.leaf_node_source = LeafNodeSource::commit;
    RatchetTree merged = tree;
    // Merging into a scratch copy yields the parent hash that ties the leaf to these keys.
    leaf.parent_hash = merged.merge_path(LeafIndex(1), keys);
    // Signing comes last because the signature covers the key, source and parent hash set above.
    leaf.sign(signers_[1].secret_key, group_id_, LeafIndex(1));
    UpdatePath path{leaf, {}};
    // Moves the keys out, so this must follow merge_path. The ciphertext lists stay empty, as the
    // merge alone is tested.
    for (auto& key : keys) path.nodes.push_back({std::move(key), {}});
    return path;
  };
  struct Case {
    const char* name;
    Bytes second_key;
    bool accepted;
  };
  // The first case is the control; the others change only the second key, so reuse is what gets
  // them refused.
  const Case cases[] = {
      {"fresh keys", generate_hpke_key_pair().public_key, true},
      {"key of another member's leaf", tree.leaf(LeafIndex(2))->encryption_key, false},
      {"key of the sender's old leaf", tree.leaf(LeafIndex(1))->encryption_key, false},
      {"same key twice", fresh, false},
  };
  for (const auto& c : cases) {
    const auto path = path_with({fresh, c.second_key});
    if (c.accepted) {
      EXPECT_NO_THROW(merge_update_path(tree, LeafIndex(1), path, group_id_)) << c.name;
    } else {
      EXPECT_THROW(merge_update_path(tree, LeafIndex(1), path, group_id_), CryptoCoreError) << c.name;
    }
  }
}

TEST(PrivateTreeStorage, RoundTripsAndPrunes) {
  // Keys come from fixed bytes, so the stored form is the same on every run. Leaf 2 is node 4, and
  // the secrets below go to its ancestors 5 and 3.
  PrivateTree priv(LeafIndex(2), derive_hpke_key_pair(Bytes(32, 1)));
  priv.set_path_secret(NodeIndex(5), Bytes(32, 2));
  priv.set_path_secret(NodeIndex(3), Bytes(32, 3));
  const auto bytes = tls::encode(priv);
  const auto restored = tls::decode<PrivateTree>(bytes);
  // Comparing encodings covers the whole stored state without needing equality on private trees.
  EXPECT_EQ(tls::encode(restored), bytes);
  EXPECT_EQ(restored.own_leaf(), LeafIndex(2));
  ASSERT_NE(restored.key(NodeIndex(5)), nullptr);
  EXPECT_TRUE(restored.key(NodeIndex(5))->private_key.equals(priv.key(NodeIndex(5))->private_key));
  // A node that was given no secret must still report null after loading, not an empty key.
  EXPECT_EQ(restored.key(NodeIndex(1)), nullptr);
}

}  // namespace
}  // namespace vez_crypto_core::mls
