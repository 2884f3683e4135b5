/*
 * Turns one encryption secret into per-message keys in two stages. A sender's first use walks down
 * from the nearest held tree node to its leaf and seeds two ratchets there; after that each
 * ratchet steps forward one generation at a time, replacing its secret as it goes. Senders take
 * keys with next_key, while receivers call key_for and then consume once a message has decrypted.
 * All three go through ratchet(), so even a lookup can change the tree and the object is not const
 * in use.
 */
#include "mls/secret_tree.hpp"

#include <limits>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

// The context is the generation as four big-endian bytes: generation 258 becomes 00 00 01 02.
Bytes generation_context(std::uint32_t generation) {
  tls::Writer w;
  w.u32(generation);
  return w.take();
}

void write_secret(tls::Writer& w, const SecureBytes& secret) { w.opaque(secret.view()); }
SecureBytes read_secret(tls::Reader& r) { return SecureBytes(r.opaque()); }

SecureBytes derive_tree_secret(const Expander& secret, std::string_view label, std::uint32_t generation,
                               std::size_t length) {
  return secret.expand_with_label(label, generation_context(generation), length);
}

}  // namespace

SecureBytes derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation, std::size_t length) {
  return derive_tree_secret(Expander(secret), label, generation, length);
}

SecretTree::SecretTree(ByteView encryption_secret, LeafCount leaves) : leaves_(leaves) {
  // Checked before root() is asked about a tree of no leaves.
  if (leaves.value == 0) throw CryptoCoreError::mls("secret tree without leaves");
  node_secrets_.emplace(root(leaves).value, SecureBytes(encryption_secret));
}

// With four leaves the root is node 3. Starting leaf 0 replaces 3 by 1 and 5, then 1 by 0 and 2,
// then uses up 0, leaving 2 and 5. Leaf 1 later starts directly from node 2, and leaf 2 (node 4)
// from node 5.
void SecretTree::start_ratchets(LeafIndex sender) {
  const NodeIndex leaf = sender.node();
  auto path = direct_path(leaf, leaves_);
  // Top-down from the root to the leaf; since a parent's secret is deleted once its children
  // are derived, at most one node on this path still holds a secret.
  std::vector<NodeIndex> top_down(path.rbegin(), path.rend());
  top_down.push_back(leaf);
  auto it = top_down.begin();
  while (it != top_down.end() && !node_secrets_.contains(it->value)) ++it;
  // A started leaf has no held node left on its path, so a second start ends here instead of
  // resetting its ratchets to generation 0.
  if (it == top_down.end()) throw CryptoCoreError::mls("secret tree node already consumed");

  NodeIndex x = *it;
  while (x != leaf) {
    auto parent_secret = std::move(node_secrets_.at(x.value));
    node_secrets_.erase(x.value);
    const NodeIndex l = left(x);
    const NodeIndex r = right(x);
    const Expander parent(parent_secret);
    // Both children are stored although only one leads to this leaf: with the parent gone, the
    // other is the only source of keys for the leaves below it.
    node_secrets_.insert_or_assign(l.value, parent.expand_with_label("tree", as_bytes("left"), kHashSize));
    node_secrets_.insert_or_assign(r.value, parent.expand_with_label("tree", as_bytes("right"), kHashSize));
    x = in_subtree(l, leaf) ? l : r;
  }
  auto leaf_secret = std::move(node_secrets_.at(leaf.value));
  node_secrets_.erase(leaf.value);
  const Expander leaf_prk(leaf_secret);
  // Both ratchets are seeded in one go, whichever type was asked for, because the leaf secret is
  // already out of the map. operator[] creates each of them at generation 0.
  ratchets_[{sender.value, RatchetType::handshake}].secret = leaf_prk.expand_with_label("handshake", {}, kHashSize);
  ratchets_[{sender.value, RatchetType::application}].secret = leaf_prk.expand_with_label("application", {}, kHashSize);
}

// The reference stays valid while other ratchets are added, since std::map does not move its
// elements.
SecretTree::Ratchet& SecretTree::ratchet(LeafIndex sender, RatchetType type) {
  if (sender.value >= leaves_.value) throw CryptoCoreError::mls("sender outside the secret tree");
  auto found = ratchets_.find({sender.value, type});
  if (found != ratchets_.end()) return found->second;
  start_ratchets(sender);
  return ratchets_.at({sender.value, type});
}

RatchetKey SecretTree::advance(Ratchet& r) {
  // Keeps the counter from wrapping to 0 and repeating generations; the last one usable is
  // 4294967294. It also ends the loop in key_for for a request of 4294967295, whose condition
  // could never turn false.
  if (r.next_generation == std::numeric_limits<std::uint32_t>::max()) {
    throw CryptoCoreError::mls("ratchet generations exhausted");
  }
  const std::uint32_t generation = r.next_generation;
  const Expander secret(r.secret);
  RatchetKey out{generation, derive_tree_secret(secret, "key", generation, kAeadKeySize),
                 derive_tree_secret(secret, "nonce", generation, kAeadNonceSize)};
  // Key, nonce and successor all come from the same old secret, told apart by label, so the secret
  // is replaced only after the first two are derived.
  r.secret = derive_tree_secret(secret, "secret", generation, kHashSize);
  ++r.next_generation;
  return out;
}

// The key is not put into `kept`, so a generation handed out here cannot be fetched again through
// key_for.
RatchetKey SecretTree::next_key(LeafIndex sender, RatchetType type) { return advance(ratchet(sender, type)); }

RatchetKey SecretTree::key_for(LeafIndex sender, RatchetType type, std::uint32_t generation) {
  Ratchet& r = ratchet(sender, type);
  // The ratchet cannot step back, so a generation behind its position can only come from `kept`.
  if (generation < r.next_generation) {
    auto kept = r.kept.find(generation);
    if (kept == r.kept.end()) throw CryptoCoreError::mls("message key already used or too old");
    return {generation, kept->second.key.clone(), kept->second.nonce.clone()};
  }
  // The subtraction cannot wrap, as earlier generations were handled above. Testing before the
  // loop leaves the ratchet unmoved on refusal and bounds the work: from position 0, generation
  // 1000 is accepted after 1001 steps and 1001 is refused.
  if (generation - r.next_generation > kMaximumForwardDistance) {
    throw CryptoCoreError::mls("message generation too far ahead");
  }
  // From position 3 to generation 10, steps 3 and 4 lie 7 and 6 behind and only move the secret
  // on; 5 to 10 are derived and kept, and the position ends at 11.
  while (r.next_generation <= generation) {
    if (generation - r.next_generation <= kOutOfOrderTolerance) {
      auto key = advance(r);
      r.kept.insert_or_assign(key.generation, std::move(key));
    } else {
      // Too far behind the requested generation to be kept: only step the ratchet.
      r.secret = derive_tree_secret(r.secret, "secret", r.next_generation, kHashSize);
      ++r.next_generation;
    }
  }
  // Drops unused keys of earlier calls that have fallen out of the window: for generation 10,
  // everything up to 4 goes.
  std::erase_if(r.kept, [generation](const auto& entry) { return entry.first + kOutOfOrderTolerance < generation; });
  const auto& key = r.kept.at(generation);
  return {generation, key.key.clone(), key.nonce.clone()};
}

// Leaves the ratchet position alone, so a later key_for of this generation finds neither a kept
// key nor a way back and throws. Erasing a generation that is not kept does nothing.
void SecretTree::consume(LeafIndex sender, RatchetType type, std::uint32_t generation) {
  ratchet(sender, type).kept.erase(generation);
}

// Copies field by field because secrets are duplicated through clone(). A field added to the tree
// or to Ratchet must also be added here and in tls_write and tls_read.
SecretTree SecretTree::clone() const {
  SecretTree copy;
  copy.leaves_ = leaves_;
  for (const auto& [node, secret] : node_secrets_) copy.node_secrets_.emplace(node, secret.clone());
  for (const auto& [id, r] : ratchets_) {
    Ratchet& c = copy.ratchets_[id];
    c.next_generation = r.next_generation;
    c.secret = r.secret.clone();
    for (const auto& [generation, key] : r.kept)
      c.kept.emplace(generation, RatchetKey{generation, key.key.clone(), key.nonce.clone()});
  }
  return copy;
}

// The field order is the stored format and must match tls_read. Maps iterate in key order, so
// equal states give equal bytes.
void SecretTree::tls_write(tls::Writer& w) const {
  w.u32(leaves_.value);
  w.vector_body([this](tls::Writer& body) {
    for (const auto& [node, secret] : node_secrets_) {
      body.u32(node);
      write_secret(body, secret);
    }
  });
  w.vector_body([this](tls::Writer& body) {
    for (const auto& entry : ratchets_) {
      const Ratchet& r = entry.second;
      body.u32(entry.first.first);
      body.u8(static_cast<std::uint8_t>(entry.first.second));
      body.u32(r.next_generation);
      write_secret(body, r.secret);
      body.vector_body([&r](tls::Writer& keys) {
        for (const auto& [generation, key] : r.kept) {
          keys.u32(generation);
          write_secret(keys, key.key);
          write_secret(keys, key.nonce);
        }
      });
    }
  });
}

SecretTree SecretTree::tls_read(tls::Reader& r) {
  SecretTree tree;
  tree.leaves_ = LeafCount(r.u32());
  auto nodes = r.vector_body();
  // Vectors carry a byte length, not a count, so each loop runs until its body is used up. If a
  // node index repeats, the last entry wins.
  while (!nodes.empty()) {
    const auto node = nodes.u32();
    tree.node_secrets_.insert_or_assign(node, read_secret(nodes));
  }
  auto ratchets = r.vector_body();
  while (!ratchets.empty()) {
    const auto leaf = ratchets.u32();
    const auto type = ratchets.u8();
    // Checked before the cast below, so that no value outside the two enumerators becomes part of
    // a map key.
    if (type > static_cast<std::uint8_t>(RatchetType::application)) throw tls::DecodeError("invalid ratchet type");
    Ratchet ratchet;
    ratchet.next_generation = ratchets.u32();
    ratchet.secret = read_secret(ratchets);
    auto keys = ratchets.vector_body();
    while (!keys.empty()) {
      RatchetKey key;
      key.generation = keys.u32();
      key.key = read_secret(keys);
      key.nonce = read_secret(keys);
      const auto generation = key.generation;
      ratchet.kept.insert_or_assign(generation, std::move(key));
    }
    tree.ratchets_.insert_or_assign({leaf, static_cast<RatchetType>(type)}, std::move(ratchet));
  }
  return tree;
}

SenderDataKey sender_data_key(ByteView sender_data_secret, ByteView ciphertext) {
  // A ciphertext shorter than kHashSize is used whole; first() must not be asked for more bytes
  // than there are.
  const auto sample = ciphertext.first(std::min(ciphertext.size(), kHashSize));
  const Expander secret(sender_data_secret);
  return {secret.expand_with_label("key", sample, kAeadKeySize),
          secret.expand_with_label("nonce", sample, kAeadNonceSize)};
}

}  // namespace vez_crypto_core::mls
