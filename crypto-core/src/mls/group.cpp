/*
 * Holds one member's state of an MLS group and moves it from epoch to epoch: created alone, joined
 * from a welcome or loaded from storage, then advanced by our own commits and by received ones.
 * Both kinds of commit share a path: apply_proposals changes a copy of the tree, next_context
 * describes the epoch to come, and enter_next_epoch derives its keys around the confirmation tag.
 * The result replaces state_ only after the checks have passed, and is then stored. Incoming bytes
 * are first compared with what we sent ourselves, then opened, verified and handled by content
 * type.
 */
#include "mls/group.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "mls/mls_message.hpp"
#include "mls/transcript_hash.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

// Only builds the error; the caller throws it.
CryptoCoreError fail(std::string_view why) { return CryptoCoreError::mls(why); }

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Runs `step` over peer or stored input; malformed input (a decode error, or an index the tree
// math refuses) surfaces as the engine's error type.
template <class F>
auto refusing_malformed(std::string_view what, F&& step) {
  // Exceptions of other types pass through unchanged.
  try {
    return step();
  } catch (const tls::DecodeError& e) {
    throw fail(std::string("malformed ").append(what).append(": ").append(e.what()));
  } catch (const std::logic_error& e) {
    throw fail(std::string("invalid ").append(what).append(": ").append(e.what()));
  }
}

// We keep this many of our latest messages per epoch; an echo of an older one is refused like any
// message we cannot read (the relay delivers our posts back within moments).
constexpr std::size_t kOwnSentKept = 256;

// Keeps the leading bytes of the hash, as many as the digest type holds, so the hash must be at
// least that long.
OwnMessageDigest own_digest(ByteView message_hash) {
  OwnMessageDigest digest{};
  std::copy_n(message_hash.begin(), digest.size(), digest.begin());
  return digest;
}

// A proposal on its way into a commit, with the member that proposed it.
struct ProposalEntry {
  // Points into the caller's proposal list, the received commit or the pending proposals; these
  // must stay in place while the entry is used.
  const Proposal* proposal;
  LeafIndex sender;
  KeyPackageCheck check = KeyPackageCheck::validate;
};

// The tree after a commit's proposals, before any update path.
struct AppliedProposals {
  RatchetTree tree;
  std::vector<LeafIndex> added;  // in proposal order
  // Runs parallel to `added`: added_packages[i] is the key package whose leaf went to added[i].
  // The pointers refer to the proposals themselves, not to copies.
  std::vector<const KeyPackage*> added_packages;
  std::vector<PreSharedKeyID> psks;              // in proposal order
  std::optional<ExtensionList> extensions;       // the next epoch's, when a proposal replaces them
  std::optional<RequiredCapabilities> required;  // the next epoch's
  // Set for an empty list and for updates, removes and context extensions. A commit of adds or
  // pre-shared keys alone may come without a path.
  bool path_required = false;

  // For the checks that take the required capabilities optionally.
  [[nodiscard]] const RequiredCapabilities* required_or_null() const { return required ? &*required : nullptr; }
};

// The group's required_capabilities, when its context extensions carry them.
std::optional<RequiredCapabilities> required_capabilities_of(const ExtensionList& extensions) {
  const Extension* found = extensions.find(extension_type::kRequiredCapabilities);
  if (found == nullptr) return std::nullopt;
  return refusing_malformed("required capabilities",
                            [&] { return tls::decode<RequiredCapabilities>(found->extension_data); });
}

// Every member must support each of the group's context extensions and its required
// capabilities (RFC 9420 sections 11.1 and 13.4).
void check_members_support(const RatchetTree& tree, const ExtensionList& extensions) {
  if (extensions.entries.empty()) return;
  const auto required = required_capabilities_of(extensions);
  for (auto i : tree.member_leaves()) {
    const Capabilities& caps = tree.leaf(i)->capabilities;
    for (const auto& extension : extensions.entries) {
      if (!caps.supports_extension(extension.extension_type)) {
        throw fail("group context extension not supported by every member");
      }
    }
    if (required && !required->satisfied_by(caps)) throw fail("required capabilities not supported by every member");
  }
}

// Validates a commit's proposal list (RFC 9420 section 12.2) and applies it (section 12.3):
// updates, then removes, then adds in list order.
AppliedProposals apply_proposals(const GroupState& state, LeafIndex committer, const std::vector<ProposalEntry>& list) {
  // Works on a copy of the tree, so a proposal refused halfway leaves the group's state as it was.
  AppliedProposals out{state.tree, {}, {}, {}, {}, {}, list.empty()};
  std::set<std::uint32_t> changed_leaves;
  std::set<Bytes> new_signature_keys;
  std::vector<std::pair<LeafIndex, const LeafNode*>> updates;
  std::vector<LeafIndex> removes;
  // Read once, so that the key packages of one commit are all judged against the same moment.
  const auto now = unix_now();

  // New context extensions apply to the other proposals of the same list.
  for (const auto& entry : list) {
    // A pass of its own, because position in the list must not matter: with an add first and new
    // extensions second, the added member is still held to the new required capabilities.
    if (const auto* gce = std::get_if<GroupContextExtensions>(&entry.proposal->content)) {
      if (out.extensions) throw fail("two group context extensions proposals in one commit");
      out.extensions = gce->extensions;
      out.path_required = true;
    }
  }
  out.required = required_capabilities_of(out.extensions ? *out.extensions : state.context.extensions);
  const auto& required = out.required;

  for (const auto& entry : list) {
    const Proposal& p = *entry.proposal;
    switch (p.type()) {
      case ProposalType::add: {
        const auto& kp = std::get<Add>(p.content).key_package;
        if (entry.check == KeyPackageCheck::validate) validate_key_package(kp, now);
        if (required && !required->satisfied_by(kp.leaf_node.capabilities)) {
          throw fail("added member lacks the required capabilities");
        }
        // Compares the added packages with each other; check_new_leaf below compares them with the
        // tree.
        if (!new_signature_keys.insert(kp.leaf_node.signature_key).second) {
          throw fail("two added key packages share a signature key");
        }
        out.added_packages.push_back(&kp);
        break;
      }
      case ProposalType::update: {
        // The committer gets its new leaf through the update path, so an update of its own would
        // replace the same leaf twice.
        if (entry.sender == committer) throw fail("commit covers an update of the committer");
        // Updates and removes share this set: an update from leaf 3 and a remove of leaf 3 clash
        // in either order, as do two removes of it.
        if (!changed_leaves.insert(entry.sender.value).second) throw fail("leaf changed twice in one commit");
        const auto& leaf = std::get<Update>(p.content).leaf_node;
        // Leaves from updates carry no lifetime, so no time is passed. Group id and leaf index are
        // given because the signature of such a leaf covers them.
        validate_leaf_node(leaf, LeafNodeRules{.source = LeafNodeSource::update,
                                               .group_id = state.context.group_id,
                                               .leaf_index = entry.sender,
                                               .now = std::nullopt,
                                               .required = out.required_or_null()});
        // Looked up in the tree before the commit, which is the one the proposer saw.
        const LeafNode* current = state.tree.leaf(entry.sender);
        if (current == nullptr) throw fail("update from a blank leaf");
        // A member keeps its identity for life (RFC 9420 section 5.3.1).
        if (leaf.credential != current->credential) throw fail("update changes the member's credential");
        state.tree.check_new_leaf(leaf, entry.sender);
        // Only collected here. The tree is touched after the whole list has passed, so the order
        // of application does not depend on the order of the list.
        updates.emplace_back(entry.sender, &leaf);
        out.path_required = true;
        break;
      }
      case ProposalType::remove: {
        const LeafIndex removed(std::get<Remove>(p.content).removed);
        if (removed == committer) throw fail("commit removes the committer");
        if (state.tree.leaf(removed) == nullptr) throw fail("remove of a blank leaf");
        if (!changed_leaves.insert(removed.value).second) throw fail("leaf changed twice in one commit");
        removes.push_back(removed);
        out.path_required = true;
        break;
      }
      case ProposalType::psk: {
        const auto& id = std::get<PreSharedKey>(p.content).psk;
        // The nonce must be exactly one hash output long, 32 bytes in this suite.
        if (id.psk_nonce.size() != kHashSize) throw fail("pre-shared key nonce of the wrong size");
        // Compares the whole id, nonce included, so the same key under a different nonce counts as
        // another entry.
        if (std::find(out.psks.begin(), out.psks.end(), id) != out.psks.end())
          throw fail("pre-shared key listed twice");
        out.psks.push_back(id);
        break;
      }
      case ProposalType::group_context_extensions: break;  // taken above
      default: throw fail("unsupported proposal type");
    }
  }

  // Every member must apply the changes in this same order, or the trees and their hashes differ
  // and the commit's keys no longer agree.
  for (const auto& [leaf, node] : updates) out.tree.update_leaf(leaf, *node);
  for (auto leaf : removes) out.tree.remove_leaf(leaf);
  for (const auto* kp : out.added_packages) {
    // Checked inside the loop, so that each package is also compared with the ones added just
    // before it.
    out.tree.check_new_leaf(kp->leaf_node, std::nullopt);
    out.added.push_back(out.tree.add_leaf(kp->leaf_node));
  }
  // Runs on the changed tree: members removed by this commit no longer count, while the added ones
  // do.
  if (out.extensions) check_members_support(out.tree, *out.extensions);
  return out;
}

// The provisional GroupContext of the next epoch: new epoch, tree hash and extensions, the old
// transcript.
GroupContext next_context(const GroupState& state, const RatchetTree& tree, const AppliedProposals& applied) {
  // Takes the tree as it stands after the update path, if there is one, since tree_hash must cover
  // the new path keys. The confirmed transcript hash stays the old one until enter_next_epoch
  // replaces it; path secrets are encrypted under this provisional form.
  GroupContext context = state.context;
  ++context.epoch;
  context.tree_hash = tree.tree_hash();
  if (applied.extensions) context.extensions = *applied.extensions;
  return context;
}

// The state a commit leads to, given its tree, our new private keys and its commit secret.
// Returns the key schedule output (for the welcome) and the commit's confirmation tag too.
struct NextEpoch {
  // A complete new state built beside the old one. The caller installs it by assignment, so an
  // error on the way leaves the current epoch usable.
  GroupState state;
  KeyScheduleResult schedule;
  Bytes confirmation_tag;
};

// A received commit's confirmation tag is checked; our own commit gets the tag computed here.
NextEpoch enter_next_epoch(const GroupState& old, GroupContext context, RatchetTree tree, PrivateTree private_tree,
                           ByteView commit_secret, ByteView psk_secret, const AuthenticatedContent& commit, bool own) {
  // Must come first: the key schedule below takes the context with the new transcript hash in it.
  // The hash covers the commit's signature, so our own commit has to be signed before it gets
  // here.
  context.confirmed_transcript_hash = confirmed_transcript_hash(old.interim_transcript_hash, commit);
  auto schedule =
      run_key_schedule(derive_joiner_secret(old.secrets.init_secret, commit_secret, context), psk_secret, context);
  // Refers into schedule, so the tag has to be settled before the secrets are moved out further
  // down.
  const auto& confirmation_key = schedule.keys.secrets.confirmation_key;
  Bytes tag;
  if (own) {
    tag = confirmation_tag(confirmation_key, context.confirmed_transcript_hash);
  } else if (confirmation_tag_valid(confirmation_key, context.confirmed_transcript_hash,
                                    commit.auth.confirmation_tag)) {
    tag = commit.auth.confirmation_tag;
  } else {
    // The tag proves that both sides reached the same keys and transcript; a mismatch means our
    // derived epoch is not the committer's.
    throw fail("invalid confirmation tag");
  }
  // Starts from an empty state, which drops the old epoch's pending proposals and last_own_commit.
  // Anything that should outlive an epoch has to be copied over here, as accept_public_handshake
  // is.
  GroupState next;
  next.interim_transcript_hash = interim_transcript_hash(context.confirmed_transcript_hash, tag);
  // Needs the leaf count, so it has to precede the move of the tree.
  next.secret_tree = SecretTree(schedule.keys.encryption_secret, tree.leaf_count());
  next.secrets = std::move(schedule.keys.secrets);
  next.context = std::move(context);
  next.tree = std::move(tree);
  next.private_tree = std::move(private_tree);
  next.accept_public_handshake = old.accept_public_handshake;
  // The schedule's epoch secrets have been moved into the state by now; its joiner and welcome
  // secrets remain for building a welcome.
  return {std::move(next), std::move(schedule), std::move(tag)};
}

Bytes encode_message(MlsMessage message) { return tls::encode(message); }

// Joining from a Welcome (RFC 9420 section 12.4.3.1) up to the new member's state.
// A welcome may stand in for a group we hold only when a commit removed us from it, and only
// for a later epoch: otherwise anyone who builds a group under a known id (or replays an old
// welcome to a last-resort key package) could take over or roll back a chat.
void check_replaceable(const Storage& storage, const GroupContext& context) {
  const auto held = storage.get(group_storage_key(context.group_id));
  if (!held) return;
  const auto previous = tls::decode<GroupState>(*held);
  if (!previous.removed) throw fail("welcome for a group already held");
  // The stored epoch of a removed member is the one it was removed into. Removed by the commit
  // from epoch 7 to 8, we hold 8: a welcome for 8 is refused, one for 9 goes through.
  if (context.epoch <= previous.context.epoch) throw fail("welcome for an epoch not later than the one last held");
}

// Unlocks the welcome in layers: our init key opens the group secrets, the joiner secret and
// pre-shared keys give the welcome secret, and that opens the group info. The group info and tree
// are then checked against each other before any state is built.
GroupState state_from_welcome(Storage& storage, ByteView welcome_message, const std::optional<RatchetTree>& given_tree,
                              const CredentialCheck& check_credential) {
  if (peek_wire_format(welcome_message) != WireFormat::welcome) throw fail("expected a Welcome message");
  auto message = tls::decode<MlsMessage>(welcome_message);
  const auto* welcome = &std::get<Welcome>(message.body);
  if (welcome->cipher_suite != kCipherSuite) throw fail("welcome for another cipher suite");

  const EncryptedGroupSecrets* entry = nullptr;
  std::optional<StoredKeyPackage> ours;
  // Takes the first entry whose key package we have stored; the others are addressed to other new
  // members or to packages already used up.
  for (const auto& candidate : welcome->secrets) {
    ours = load_key_package(storage, candidate.new_member);
    if (ours) {
      entry = &candidate;
      break;
    }
  }
  if (!ours) throw fail("welcome is not addressed to any of our key packages");

  auto secrets =
      open_group_secrets(ours->init_private_key, ours->key_package.init_key, *entry, welcome->encrypted_group_info);
  const auto psk_secret = psk_secret_from_storage(storage, secrets.psks);
  auto welcome_secret = derive_welcome_secret(secrets.joiner_secret, psk_secret);
  auto group_info = tls::decode<GroupInfo>(open_group_info(welcome_secret, welcome->encrypted_group_info));
  auto& context = group_info.group_context;
  // The suite must match that of our key package, whose keys are about to be used in the group.
  if (context.version != kProtocolVersion || context.cipher_suite != ours->key_package.cipher_suite) {
    throw fail("group info for another version or cipher suite");
  }
  for (const auto& extension : context.extensions.entries) {
    // Accepts just the extension types this client implements itself, since it would have to
    // honour whatever the context carries.
    if (!is_default_extension(extension.extension_type)) throw fail("unsupported group context extension");
  }
  check_replaceable(storage, context);

  // A tree handed in by the caller takes precedence over the one inside the group info.
  auto tree = given_tree ? given_tree : group_info.ratchet_tree();
  if (!tree) throw fail("welcome carries no ratchet tree");
  const LeafIndex signer_leaf(group_info.signer);
  const LeafNode* signer = tree->leaf(signer_leaf);
  // The signer's key is read from a tree that is still unproven. The signature vouches for the
  // group info, and the tree hash comparison that follows ties the tree to it; neither check is
  // enough alone.
  if (signer == nullptr || !group_info.verify(signer->signature_key)) throw fail("invalid group info signature");
  if (tree->tree_hash() != context.tree_hash) throw fail("ratchet tree does not match the group info");
  tree->validate(context.group_id);
  // Every member is put to the callback, as all of them are new to us. The callback's result is
  // not read, so it refuses a credential by throwing.
  if (check_credential) {
    for (const auto index : tree->member_leaves()) {
      const LeafNode& leaf = *tree->leaf(index);
      check_credential(leaf.credential, leaf.signature_key);
    }
  }

  // Looks for the leaf exactly as published in our key package, which gives us our index in the
  // group.
  auto own_leaf = tree->find_leaf(ours->key_package.leaf_node);
  if (!own_leaf) throw fail("our leaf is missing from the ratchet tree");
  PrivateTree private_tree(
      *own_leaf, HpkeKeyPair{ours->encryption_private_key.clone(), ours->key_package.leaf_node.encryption_key});
  // Present when the commit that added us had a path. The secret belongs to the lowest node above
  // both our leaf and the signer's: for leaves 0 and 2, at nodes 0 and 4, that is node 3. The keys
  // from there up to the root follow from it.
  if (secrets.path_secret) {
    private_tree.set_path_secrets_from(*tree, signer_leaf, common_ancestor(own_leaf->node(), signer_leaf.node()),
                                       secrets.path_secret->path_secret);
  }

  // The joiner secret is given away here, so this must come after the welcome secret was derived
  // from it.
  auto schedule = run_key_schedule(std::move(secrets.joiner_secret), psk_secret, context);
  if (!confirmation_tag_valid(schedule.keys.secrets.confirmation_key, context.confirmed_transcript_hash,
                              group_info.confirmation_tag)) {
    throw fail("invalid confirmation tag in group info");
  }

  GroupState state;
  // Computed before the context is moved into the state.
  state.interim_transcript_hash =
      interim_transcript_hash(context.confirmed_transcript_hash, group_info.confirmation_tag);
  state.secret_tree = SecretTree(schedule.keys.encryption_secret, tree->leaf_count());
  state.secrets = std::move(schedule.keys.secrets);
  state.context = std::move(context);
  state.tree = std::move(*tree);
  state.private_tree = std::move(private_tree);
  // Erased at the very end, so a refused welcome leaves the package in storage for another try. A
  // last-resort package stays, because further welcomes may use it.
  if (!ours->key_package.is_last_resort()) erase_key_package(storage, entry->new_member);
  return state;
}

}  // namespace

// ---- creation, joining, loading ----

Group Group::create(Storage& storage, ByteView group_id, const Credential& credential, const SignatureKeyPair& signer,
                    GroupOptions options) {
  if (group_id.empty()) throw fail("empty group id");
  // signer() later loads the key pair from storage by the public key in our leaf, so it has to be
  // stored along with the group.
  store_signer(storage, signer);
  auto own = build_key_package(signer, credential, unix_now(), false);

  GroupState state;
  state.tree = RatchetTree(own.key_package.leaf_node);
  // The creator is the sole member and sits at leaf 0.
  state.private_tree = PrivateTree(LeafIndex(0), std::move(own.encryption_key));
  state.context.group_id.assign(group_id.begin(), group_id.end());
  state.context.tree_hash = state.tree.tree_hash();
  // Epoch 0 starts from a random epoch secret; its confirmation tag covers the empty transcript.
  auto keys = derive_epoch_keys(SecureBytes(random_bytes(kHashSize)));
  state.interim_transcript_hash = interim_transcript_hash(
      {}, confirmation_tag(keys.secrets.confirmation_key, state.context.confirmed_transcript_hash));
  state.secret_tree = SecretTree(keys.encryption_secret, state.tree.leaf_count());
  state.secrets = std::move(keys.secrets);
  state.accept_public_handshake = options.accept_public_handshake;

  Group group(storage, std::move(state));
  group.check_credential_ = std::move(options.check_credential);
  group.save_new_epoch();
  return group;
}

Group Group::join(Storage& storage, ByteView welcome_message, GroupOptions options,
                  const std::optional<RatchetTree>& tree) {
  // The callback is used during the join to check all existing members, and only afterwards moved
  // into the group for later commits.
  Group group(storage, refusing_malformed("welcome", [&] {
                return state_from_welcome(storage, welcome_message, tree, options.check_credential);
              }));
  group.state_.accept_public_handshake = options.accept_public_handshake;
  group.check_credential_ = std::move(options.check_credential);
  group.save_new_epoch();
  return group;
}

// Returns nothing when no state is stored under the id. A group we were removed from still loads;
// require_member then refuses its use. Of the options only the callback is taken, as it is not
// part of the stored state.
std::optional<Group> Group::load(Storage& storage, ByteView group_id, GroupOptions options) {
  auto stored = storage.get(group_storage_key(group_id));
  if (!stored) return std::nullopt;
  Group group(storage, refusing_malformed("stored group state", [&] { return tls::decode<GroupState>(*stored); }),
              load_own_sent(storage, group_id));
  group.check_credential_ = std::move(options.check_credential);
  return group;
}

void Group::save() { storage_->put(group_storage_key(state_.context.group_id), SecureBytes(tls::encode(state_))); }

// Called once per epoch, after state_ has been replaced. The resumption key is filed under the new
// epoch's number so that later pre-shared key proposals can refer to it.
void Group::save_new_epoch() {
  store_resumption_psk(*storage_, state_.context.group_id, state_.context.epoch, state_.secrets.resumption_psk);
  forget_own_sent();
  save();
}

// Needed at each epoch change: process reports a match in this list as an echo of the current
// epoch, which would be wrong for older messages.
void Group::forget_own_sent() {
  own_sent_.clear();
  store_own_sent(*storage_, state_.context.group_id, own_sent_);
}

// ---- reading ----

std::vector<Member> Group::members() const {
  std::vector<Member> out;
  for (auto leaf : state_.tree.member_leaves()) {
    const LeafNode& node = *state_.tree.leaf(leaf);
    out.push_back({leaf, node.credential.identity, node.signature_key});
  }
  return out;
}

// After a removal the secrets have been replaced by empty ones, so whatever uses them has to stop
// here first.
void Group::require_member() const {
  if (state_.removed) throw fail("we were removed from this group");
}

SecureBytes Group::export_secret(std::string_view label, ByteView context, std::size_t length) const {
  require_member();
  return mls_export(state_.secrets.exporter_secret, label, context, length);
}

SecureBytes Group::epoch_authenticator() const {
  require_member();
  return state_.secrets.epoch_authenticator.clone();
}

// Caches the key pair and reloads it when our leaf shows another public key. The reference is good
// until a later call reloads it.
const SignatureKeyPair& Group::signer() {
  const LeafNode* own = state_.tree.leaf(own_leaf());
  if (own == nullptr) throw fail("signature key missing from storage");
  if (!signer_ || signer_->public_key != own->signature_key) {
    signer_ = load_signer(*storage_, own->signature_key);
    if (!signer_) throw fail("signature key missing from storage");
  }
  return *signer_;
}

// ---- own commits ----

CommitOutput Group::add_member(const KeyPackage& key_package, KeyPackageCheck check) {
  return commit({Proposal{Add{key_package}}}, check);
}

// Naming our own leaf throws, as a committer cannot remove itself.
Bytes Group::remove_member(LeafIndex leaf) { return commit({Proposal{Remove{leaf.value}}}).commit; }

// An empty commit still carries an update path, which replaces our leaf and the keys above it.
Bytes Group::self_update() { return commit({}).commit; }

// Moves the group into the new epoch at once and returns the message that takes the others there.
// Until state_ is assigned near the end, an error leaves the group in its old epoch.
CommitOutput Group::commit(std::vector<Proposal> proposals, KeyPackageCheck check) {
  require_member();
  const auto own = own_leaf();
  const auto& signing = signer();

  // Proposals received this epoch go in by reference where they fit with ours; when they do not
  // (say, one removes us), the commit carries ours alone.
  std::vector<ProposalEntry> entries;
  for (const auto& p : proposals) entries.push_back({&p, own, check});
  Commit commit;
  for (const auto& p : proposals) commit.proposals.push_back({p});
  std::optional<AppliedProposals> applied;
  SecureBytes psk_secret;
  if (!state_.pending_proposals.empty()) {
    auto with_pending = entries;
    for (const auto& pending : state_.pending_proposals) {
      // `check` covers just the proposals passed in by our caller; received ones get the default
      // and are validated in full.
      with_pending.push_back({&pending.proposal, LeafIndex(pending.sender.index)});
    }
    try {
      applied = apply_proposals(state_, own, with_pending);
      psk_secret = psk_secret_from_storage(*storage_, applied->psks);
      // Added after both calls above have succeeded, so a failed attempt leaves no stray
      // references. Ours come first here as in with_pending, and receivers must see that order to
      // place added members at the same leaves.
      for (const auto& pending : state_.pending_proposals) commit.proposals.push_back({pending.ref});
    } catch (const CryptoCoreError&) {
      // Also needed when the proposals applied but a pre-shared key was missing: the result would
      // otherwise be taken for a success.
      applied.reset();
    }
  }
  if (!applied) {
    applied = apply_proposals(state_, own, entries);
    psk_secret = psk_secret_from_storage(*storage_, applied->psks);
  }

  // The order is fixed: the new path keys give the tree hash, the hash completes the context, and
  // the path secrets are encrypted under that context.
  auto prepared = prepare_update_path(std::move(applied->tree), own, *state_.tree.leaf(own), state_.context.group_id,
                                      signing.secret_key);
  auto context = next_context(state_, prepared.tree, *applied);
  // The added members are passed along to be left out of the encryption; they get their path
  // secret through the welcome.
  commit.path = encrypt_update_path(prepared, applied->added, tls::encode(context));

  AuthenticatedContent content{
      WireFormat::private_message,
      FramedContent{state_.context.group_id, state_.context.epoch, Sender::member(own), {}, std::move(commit)},
      {}};
  // Signed under the current epoch's context, the one receivers still hold when they verify it.
  content.sign(signing.secret_key, &state_.context);
  auto next = enter_next_epoch(state_, std::move(context), std::move(prepared.tree), std::move(prepared.private_tree),
                               prepared.commit_secret, psk_secret, content, true);
  // The tag depends on the signature through the transcript, so it can be filled in only now, and
  // must be before the message is encrypted.
  content.auth.confirmation_tag = std::move(next.confirmation_tag);

  CommitOutput out;
  // The commit is sent under the old epoch's keys. Using a copy keeps the ratchet of state_ where
  // it was, should a later step throw.
  auto sender_tree = state_.secret_tree.clone();
  out.commit = encode_message({protect_private(content, sender_tree, state_.secrets.sender_data_secret)});

  if (!applied->added.empty()) {
    GroupInfo info{next.state.context, {}, content.auth.confirmation_tag, own.value, {}};
    // Set before signing, so that the signature covers the tree; a new member then needs no tree
    // from elsewhere.
    info.set_ratchet_tree(next.state.tree);
    info.sign(signing.secret_key);
    Welcome welcome{kCipherSuite, {}, seal_group_info(next.schedule.welcome_secret, tls::encode(info))};
    for (std::size_t i = 0; i < applied->added.size(); ++i) {
      GroupSecrets secrets{next.schedule.joiner_secret.clone(), std::nullopt, applied->psks};
      // Gives the secret of the node where the new member's path meets ours, when there is one to
      // pass on.
      if (auto path_secret = prepared.path_secret_for(applied->added[i]))
        secrets.path_secret = PathSecret{std::move(*path_secret)};
      welcome.secrets.push_back(seal_group_secrets(*applied->added_packages[i], secrets, welcome.encrypted_group_info));
    }
    out.welcome = encode_message({std::move(welcome)});
  }

  // Kept in the new state so that process recognises the commit when it is delivered back to us.
  next.state.last_own_commit = hash(out.commit);
  // Has to come after the welcome is built: added_packages may point into the pending proposals of
  // the old state, which end here.
  state_ = std::move(next.state);
  save_new_epoch();
  return out;
}

// ---- application messages ----

Bytes Group::encrypt_application(ByteView data) {
  require_member();
  AuthenticatedContent content{WireFormat::private_message,
                               FramedContent{state_.context.group_id,
                                             state_.context.epoch,
                                             Sender::member(own_leaf()),
                                             {},
                                             Bytes(data.begin(), data.end())},
                               {}};
  content.sign(signer().secret_key, &state_.context);
  // Advances our ratchet in state_ itself. The state is saved before the message is returned;
  // otherwise a reload could encrypt another message with the same generation.
  auto message = encode_message({protect_private(content, state_.secret_tree, state_.secrets.sender_data_secret)});
  // Drops the oldest digest once 256 are held, so the list stays at that size.
  if (own_sent_.size() == kOwnSentKept) own_sent_.erase(own_sent_.begin());
  own_sent_.push_back(own_digest(hash(message)));
  save();
  store_own_sent(*storage_, state_.context.group_id, own_sent_);
  return message;
}

// ---- incoming ----

namespace {

// Only a protocol message is worth decoding: the header decides before the body is read.
MlsMessage read_protocol_message(ByteView bytes) {
  const auto format = peek_wire_format(bytes);
  if (format != WireFormat::public_message && format != WireFormat::private_message) {
    throw fail("not a protocol message");
  }
  return tls::decode<MlsMessage>(bytes);
}

}  // namespace

ProcessResult Group::process(ByteView bytes) {
  require_member();
  return process(bytes, refusing_malformed("message", [&] { return read_protocol_message(bytes); }));
}

// For callers that have already decoded the message. `message` must be the decoded form of
// `bytes`, since the echo test looks at the bytes alone.
ProcessResult Group::process(ByteView bytes, const MlsMessage& message) {
  require_member();
  // Our own messages come back byte for byte; only such an exact copy counts as an echo.
  const auto digest = hash(bytes);
  // Our commit has already moved us on, so its echo belongs to the epoch before: a commit made in
  // epoch 4 leaves us in 5 and is reported as 4.
  if (!state_.last_own_commit.empty() && digest == state_.last_own_commit) return OwnEcho{state_.context.epoch - 1};
  if (std::find(own_sent_.begin(), own_sent_.end(), own_digest(digest)) != own_sent_.end()) {
    return OwnEcho{state_.context.epoch};
  }
  return refusing_malformed("message", [&] { return process_message(message); });
}

ProcessResult Group::process_message(const MlsMessage& message) {
  const auto check_epoch = [this](ByteView group_id, std::uint64_t epoch) {
    if (!std::equal(group_id.begin(), group_id.end(), state_.context.group_id.begin(), state_.context.group_id.end())) {
      throw fail("message for another group");
    }
    if (epoch != state_.context.epoch) throw fail("message from another epoch");
  };
  const auto sender_key = [this](LeafIndex sender) -> const Bytes& {
    // The index is only the sender's claim at this point; the signature check with the key found
    // here is what proves it.
    const LeafNode* leaf = state_.tree.leaf(sender);
    if (leaf == nullptr) throw fail("sender is not a member");
    return leaf->signature_key;
  };

  if (const auto* priv = std::get_if<PrivateMessage>(&message.body)) {
    check_epoch(priv->group_id, priv->epoch);
    auto sender = open_sender_data(*priv, state_.secrets.sender_data_secret);
    // Anyone holding the epoch's secrets can write our leaf index into the sender data; what we
    // really sent was recognised above.
    if (LeafIndex(sender.leaf_index) == own_leaf()) throw fail("message names our own leaf but was not sent by us");
    const auto& key = sender_key(LeafIndex(sender.leaf_index));
    // Opening uses up a ratchet key, so it happens in a copy that is installed only after the
    // signature has passed. A forged message therefore does not cost the real sender its key.
    auto secret_tree = state_.secret_tree.clone();
    auto content = open_private_content(*priv, sender, secret_tree);
    if (!content.verify(key, &state_.context)) throw fail("invalid message signature");
    return process_content(content, std::move(secret_tree));
  }

  if (const auto* pub = std::get_if<PublicMessage>(&message.body)) {
    if (!state_.accept_public_handshake) throw fail("only PrivateMessages are accepted");
    check_epoch(pub->content.group_id, pub->content.epoch);
    // External senders and joiners have no leaf in the tree to take a signature key from.
    if (pub->content.sender.sender_type != SenderType::member) throw fail("sender is not a member");
    auto content = unprotect_public(*pub, state_.secrets.membership_key, state_.context);
    const LeafIndex sender(content.content.sender.index);
    if (!content.verify(sender_key(sender), &state_.context)) throw fail("invalid message signature");
    if (sender == own_leaf()) throw fail("message names our own leaf but was not sent by us");
    // A public message uses no ratchet key; the unchanged copy merely lets process_content treat
    // both kinds alike.
    return process_content(content, state_.secret_tree.clone());
  }
  throw fail("not a protocol message");
}

ProcessResult Group::process_content(const AuthenticatedContent& content, SecretTree secret_tree) {
  const LeafIndex sender(content.content.sender.index);
  switch (content.content.content_type()) {
    case ContentType::application:
      state_.secret_tree = std::move(secret_tree);
      save();
      return ApplicationMessage{std::get<Bytes>(content.content.content), sender, state_.context.epoch};
    case ContentType::proposal:
      state_.secret_tree = std::move(secret_tree);
      // The reference is a hash over the complete signed content, wire format included, and a
      // later commit must name exactly that value. The proposal itself is judged only when a
      // commit takes it up.
      state_.pending_proposals.push_back({make_proposal_ref(tls::encode(content)), content.content.sender,
                                          std::get<Proposal>(content.content.content)});
      save();
      return ProposalStored{sender, state_.context.epoch};
    // The advanced ratchets are dropped, since a successful commit replaces the whole tree of
    // secrets. If the commit is refused, the old ones are still in place.
    case ContentType::commit: return process_commit(content);
  }
  throw fail("unknown content type");
}

ProcessResult Group::process_commit(const AuthenticatedContent& received) {
  const LeafIndex committer(received.content.sender.index);
  const auto& commit = std::get<Commit>(received.content.content);

  std::vector<ProposalEntry> entries;
  for (const auto& item : commit.proposals) {
    if (const auto* p = std::get_if<Proposal>(&item.content)) {
      // A proposal carried inside the commit counts as the committer's own; one named by reference
      // keeps its original sender, which the rules on updates depend on.
      entries.push_back({p, committer});
      continue;
    }
    const auto& ref = std::get<ProposalRef>(item.content);
    auto found = std::find_if(state_.pending_proposals.begin(), state_.pending_proposals.end(),
                              [&ref](const PendingProposal& pending) { return pending.ref == ref; });
    if (found == state_.pending_proposals.end()) throw fail("commit refers to an unknown proposal");
    if (found->sender.sender_type != SenderType::member) throw fail("proposal from a non-member");
    entries.push_back({&found->proposal, LeafIndex(found->sender.index)});
  }
  auto applied = apply_proposals(state_, committer, entries);
  // For example, a commit that only adds members passes without a path, while one with a remove,
  // or with no proposals at all, does not.
  if (applied.path_required && !commit.path) throw fail("commit without the required update path");
  const auto psk_secret = psk_secret_from_storage(*storage_, applied.psks);
  // The path is checked (leaf signature, credential, parent hashes) before anything is acted on,
  // a commit that removes us included.
  RatchetTree tree = commit.path ? merge_update_path(std::move(applied.tree), committer, *commit.path,
                                                     state_.context.group_id, applied.required_or_null())
                                 : std::move(applied.tree);
  // Done before state_ changes, so a credential refused by the callback leaves us in the current
  // epoch.
  check_new_credentials(state_.tree, tree);

  if (tree.leaf(own_leaf()) == nullptr) {
    // Removed: the new epoch's secrets are not ours to derive. Keep only the fact.
    state_.removed = true;
    // Counts the epoch we were removed into; check_replaceable later accepts only a welcome beyond
    // it.
    ++state_.context.epoch;
    state_.secrets = EpochSecrets{};
    state_.secret_tree = SecretTree{};
    state_.tree = std::move(tree);
    // Reads the new tree from state_, so it must follow the assignment above.
    state_.private_tree.prune(state_.tree);
    state_.pending_proposals.clear();
    forget_own_sent();
    // A plain save, as there is no resumption key of the new epoch to store.
    save();
    return CommitApplied{committer, state_.context.epoch, true};
  }

  PrivateTree private_tree;
  SecureBytes commit_secret(kHashSize);  // all zero without a path
  auto context = next_context(state_, tree, applied);
  if (commit.path) {
    // Our old private keys open the path secret meant for us, while the node positions come from
    // the new tree. The context must match the committer's provisional one byte for byte or
    // decryption fails.
    auto decrypted =
        decrypt_update_path(tree, state_.private_tree, committer, *commit.path, applied.added, tls::encode(context));
    private_tree = std::move(decrypted.private_tree);
    commit_secret = std::move(decrypted.commit_secret);
  } else {
    private_tree = state_.private_tree.clone();
    // Without a path no new keys arrive, so the old ones carry on in a copy fitted to the changed
    // tree.
    private_tree.prune(tree);
  }

  // Throws on a wrong confirmation tag, with state_ still untouched.
  auto next = enter_next_epoch(state_, std::move(context), std::move(tree), std::move(private_tree), commit_secret,
                               psk_secret, received, false);
  state_ = std::move(next.state);
  save_new_epoch();
  return CommitApplied{committer, state_.context.epoch, false};
}

void Group::check_new_credentials(const RatchetTree& before, const RatchetTree& after) const {
  if (!check_credential_) return;
  for (const auto index : after.member_leaves()) {
    const LeafNode& leaf = *after.leaf(index);
    const LeafNode* old = before.leaf(index);
    // Compares leaf by leaf: a member that only changed its encryption key is skipped, while a
    // newcomer, a new signature key or another member at a reused index goes to the callback.
    if (old != nullptr && old->credential == leaf.credential && old->signature_key == leaf.signature_key) continue;
    check_credential_(leaf.credential, leaf.signature_key);
  }
}

}  // namespace vez_crypto_core::mls
