// Groups and membership: create, join, add, remove, rotate, and the summaries of them.

#include "client_state.hpp"
#include "credential_identity.hpp"
#include "vez_crypto_core/client/identity.hpp"
#include "group_view.hpp"
#include "key_package_input.hpp"
#include "mls/mls_message.hpp"
#include "mls_step.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"
#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core::client {
namespace {

// Ids reach callers as hex text, so 32 bytes become a 64-character key for groups and group_meta.
constexpr std::size_t kGroupIdBytes = 32;
constexpr std::string_view kProvisionalColor = "#6366f1";

// Metadata for a group joined before its group_metadata message arrives.
LocalGroupMeta provisional_meta(const std::vector<GroupMemberInfo>& members, const MemberIdentity& self) {
  // others leaves out each entry with the user's own inbox id, so further devices of the user do
  // not count. named goes by display name instead and skips others who share the user's name.
  std::size_t others = 0, named = 0;
  for (const auto& member : members) {
    if (member.inbox_id == self.inbox_id) continue;
    ++others;
    if (member.display_name != self.display_name) ++named;
  }
  LocalGroupMeta meta = default_group_meta();
  // One hit in either count makes the chat direct. With three others of whom two carry the user's
  // own display name, others is 3 but named is 1, so the chat still counts as direct.
  meta.is_direct = others == 1 || named == 1;
  if (meta.is_direct) meta.name = *direct_peer_name(members, self);
  meta.avatar_color = std::string(kProvisionalColor);
  return meta;
}

// Notes the mailbox of the current epoch and makes the commit, which stays pending.
template <typename Commit>
RemoveMemberResult pending_commit(VezClient::State& state, std::string_view group_id, const mls::Group& group,
                                  Commit&& commit) {
  RemoveMemberResult result;
  result.old_mailbox = state.mailbox(group_id, group);
  // The callable returns the serialized commit. If it throws, as remove_member's does for an
  // unknown member, no result gets out.
  result.commit_b64 = base64_encode(std::forward<Commit>(commit)());
  return result;
}

}  // namespace

// Callers get a reference into groups, not a copy, so what they do to it changes the stored group.
// An unknown id throws, which is how the public methods report it.
mls::Group& VezClient::State::group(std::string_view group_id) {
  const auto found = groups.find(std::string(group_id));
  if (found == groups.end()) throw CryptoCoreError::group_not_found(group_id);
  return found->second;
}

// The MLS group is made before anything is entered in the state, so a failure in mls_step leaves
// group_meta and groups as they were. The metadata goes in before the summary is built, because
// the summary shows it.
GroupSummary VezClient::create_group(std::string_view name, std::string_view description, bool is_direct,
                                     std::string_view avatar_color) {
  Bytes group_id(kGroupIdBytes);
  random_fill(group_id);
  auto group = mls_step("create group: ", [&] {
    return mls::Group::create(state_->storage, group_id, state_->credential, state_->signer, member_group_options());
  });
  const std::string id = hex_encode(group_id);
  LocalGroupMeta meta = default_group_meta();
  meta.name = trim_white_space(name);
  meta.description = trim_white_space(description);
  meta.is_direct = is_direct;
  meta.avatar_color = std::string(avatar_color);
  state_->group_meta[id] = std::move(meta);
  // group is moved from here, so the summary has to use the stored entry.
  const auto& entered = state_->groups.insert_or_assign(id, std::move(group)).first->second;
  return state_->summary(id, entered);
}

std::vector<GroupSummary> VezClient::list_groups() const {
  std::vector<GroupSummary> summaries;
  summaries.reserve(state_->groups.size());
  // Nothing is sorted here: the list comes in the iteration order of groups.
  for (const auto& [id, group] : state_->groups) {
    summaries.push_back(state_->summary(id, group));
  }
  return summaries;
}

GroupSummary VezClient::get_group(std::string_view group_id) const {
  return state_->summary(group_id, state_->group(group_id));
}

// Only makes a commit and a welcome: the newcomer enters the local group when confirm_commit
// merges, and discard_commit drops the attempt. The key package is validated before the group is
// looked up, so a bad package is the error reported even when the group id is unknown too.
AddMemberResult VezClient::add_member(std::string_view group_id, std::string_view key_package_b64) {
  const mls::KeyPackage key_package = decode_and_validate_key_package(key_package_b64);
  mls::Group& group = state_->group(group_id);
  const MemberIdentity newcomer = parse_member_identity(key_package.leaf_node.credential);
  const Bytes& newcomer_key = key_package.leaf_node.signature_key;

  bool already_member = false;
  // The loop goes on after a match, because an inbox id can sit on several leaves and a conflict
  // outranks a duplicate. With leaves X/key1 and X/key2 and a newcomer X/key1, the first leaf sets
  // already_member, but the second still throws the conflict.
  for (const auto& leaf : state_->view(group_id, group).leaves) {
    if (leaf.identity.inbox_id != newcomer.inbox_id) continue;
    if (leaf.signature_key != newcomer_key) {
      throw CryptoCoreError::mls("Identitaetskonflikt: Inbox-ID " + newcomer.inbox_id +
                                 " ist in dieser Gruppe bereits mit einem anderen Schluessel vergeben");
    }
    already_member = true;
  }
  if (already_member) throw CryptoCoreError::mls("member " + newcomer.inbox_id + " is already in this group");
  // The claimed id has to be the one derived from the newcomer's own signature key, else the
  // newcomer could take an id that belongs to another key.
  if (!is_identity_bound(newcomer.inbox_id, newcomer_key)) throw CryptoCoreError::mls(std::string(kUnboundMemberText));

  AddMemberResult result;
  // This is the mailbox of the epoch the commit is made in; confirm_commit hands out the one that
  // follows.
  result.old_mailbox = state_->mailbox(group_id, group);
  const auto output = mls_step("add_members: ", [&] {
    return group.add_member(key_package, mls::KeyPackageCheck::validated_by_caller);  // validated above
  });
  // The welcome is what join_from_welcome needs on the newcomer's side, so a commit without one
  // counts as a failure.
  if (!output.welcome) throw CryptoCoreError::mls("serialize welcome: the commit produced no welcome");
  result.commit_b64 = base64_encode(output.commit);
  result.welcome_b64 = base64_encode(*output.welcome);
  return result;
}

// Merges the pending commit, which moves the group to its next epoch, and then finds out from the
// signature keys whether anyone was added. The order matters: keys are noted before the merge, the
// metadata is encrypted after it so that newcomers can read it, and the summary comes last.
CommitConfirmation VezClient::confirm_commit(std::string_view group_id, std::uint64_t now_ms) {
  mls::Group& group = state_->group(group_id);
  std::vector<Bytes> keys_before;
  // The keys are copied out, since after the merge the view is asked for again and describes the
  // new epoch.
  for (const auto& leaf : state_->view(group_id, group).leaves) keys_before.push_back(leaf.signature_key);
  mls_step("merge_pending_commit: ", [&] { (void)group.merge_pending_commit(); });
  const auto& leaves = state_->view(group_id, group).leaves;
  const bool added = std::any_of(leaves.begin(), leaves.end(), [&](const LeafIdentity& leaf) {
    // Keys are compared, not leaf positions or counts, so an add is seen even if another member
    // leaves in the same commit. From {A, B} to {A, C} the count stays 2, yet C is new.
    return std::find(keys_before.begin(), keys_before.end(), leaf.signature_key) == keys_before.end();
  });
  CommitConfirmation confirmation;
  if (added) {
    // Whoever came in learns the group's settings and names from this, in the new epoch, and the
    // timer the chat runs with, not one a member once sent outside the options.
    const auto found = state_->group_meta.find(std::string(group_id));
    payload::GroupMetadata metadata{
        applied_group_meta(found == state_->group_meta.end() ? default_group_meta() : found->second)};
    metadata.updated_at_ms = now_ms;
    // encrypt_payload also stores this metadata in group_meta and puts the known member names into
    // the message, so the summary below already shows the applied settings.
    confirmation.metadata_ciphertext_b64 = encrypt_payload(group_id, metadata).ciphertext_b64;
  }
  confirmation.group = state_->summary(group_id, group);
  confirmation.new_mailbox = confirmation.group.mailbox;
  return confirmation;
}

// The group stays in its current epoch, so the mailbox in the summary is the one already in use.
GroupSummary VezClient::discard_commit(std::string_view group_id) {
  mls::Group& group = state_->group(group_id);
  group.discard_pending_commit();
  return state_->summary(group_id, group);
}

RemoveMemberResult VezClient::remove_member(std::string_view group_id, std::string_view inbox_id) {
  mls::Group& group = state_->group(group_id);
  return pending_commit(*state_, group_id, group, [&] {
    const auto& leaves = state_->view(group_id, group).leaves;
    // The first leaf with this inbox id is the target, and MLS removes by leaf index, not by id.
    // The search runs inside the callable, so an unknown member throws before any commit is made.
    const auto target = std::find_if(leaves.begin(), leaves.end(),
                                     [&](const LeafIdentity& leaf) { return leaf.identity.inbox_id == inbox_id; });
    if (target == leaves.end()) throw CryptoCoreError::mls("member " + std::string(inbox_id) + " not in group");
    return mls_step("remove_members: ", [&] { return group.remove_member(target->leaf); });
  });
}

// A self-update commit replaces the key material of this device's own leaf. Like a removal it
// takes effect here when confirm_commit merges it.
RemoveMemberResult VezClient::rotate_keys(std::string_view group_id) {
  mls::Group& group = state_->group(group_id);
  return pending_commit(*state_, group_id, group,
                        [&] { return mls_step("self_update: ", [&] { return group.self_update(); }); });
}

GroupSummary VezClient::join_from_welcome(std::string_view welcome_b64) {
  const auto bytes = base64_decode(welcome_b64);
  if (!bytes) throw CryptoCoreError::mls("welcome b64: invalid base64");
  // The header first: an inbox item of another kind is refused before its body is decoded.
  const auto format = mls_step("welcome deserialize: ", [&] { return mls::peek_wire_format(*bytes); });
  if (format != mls::WireFormat::welcome) throw CryptoCoreError::mls("expected MLS Welcome message");
  // The decoded value is thrown away, since join takes the raw bytes. The step makes a malformed
  // body fail as a deserialize error and not as a failed join.
  mls_step("welcome deserialize: ", [&] { (void)mls::tls::decode<mls::MlsMessage>(*bytes); });
  auto group = mls_step("StagedWelcome failed: ",
                        [&] { return mls::Group::join(state_->storage, *bytes, member_group_options()); });

  const std::string id = hex_encode(group.group_id());
  const auto& entered = state_->groups.insert_or_assign(id, std::move(group)).first->second;
  const EpochView& view = state_->view(id, entered);
  // Metadata already held under this id is kept. A provisional entry lasts until a group_metadata
  // payload replaces it.
  if (!state_->group_meta.contains(id)) {
    // member_credential puts no display name into a credential, so the names are filled in from
    // what members have told before the chat is judged and named.
    state_->group_meta[id] = provisional_meta(state_->names().named(view.members), state_->identity);
  }
  return build_group_summary(id, view, state_->group_meta, state_->names(), state_->own_devices);
}

}  // namespace vez_crypto_core::client
