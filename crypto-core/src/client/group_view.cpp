/*
 * Reads identities, safety numbers and mailbox credentials out of an MLS group and keeps them per
 * group for as long as its epoch lasts. A request for a view first compares the kept one with the
 * live group and rebuilds it in full on a mismatch. Summaries are then assembled from that view
 * and the locally stored metadata, without going back to the group.
 */
#include "group_view.hpp"

#include <algorithm>
#include <array>

#include "credential_identity.hpp"
#include "mls_step.hpp"
#include "vez_crypto_core/client/identity.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/safety_number.hpp"

namespace vez_crypto_core::client {
namespace {

constexpr std::string_view kMailboxIdLabel = "vez-blind-mailbox-id-v1";
constexpr std::string_view kMailboxAuthLabel = "vez-blind-mailbox-auth-v1";
constexpr std::size_t kMailboxSecretBytes = 32;

// Most significant byte first: 258 (0x0102) becomes six zero bytes, then 1, then 2.
std::array<std::uint8_t, 8> big_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  return out;
}

}  // namespace

BlindMailboxCreds derive_mailbox(const mls::Group& group) {
  // Has to come before the exports, which a group that removed us can no longer serve.
  if (group.removed()) return {.mailbox_id = "", .auth_token = "", .epoch = group.epoch()};
  // The epoch is the exporter context and the label separates the two secrets, so the id does not
  // reveal the token. Members in the same epoch derive the same pair, each 32 bytes or 64 hex
  // digits. Changing a label or the byte order would lead clients to different mailboxes.
  const auto context = big_endian(group.epoch());
  const auto id = mls_step("export mailbox_id: ",
                           [&] { return group.export_secret(kMailboxIdLabel, context, kMailboxSecretBytes); });
  const auto token = mls_step("export mailbox_auth: ",
                              [&] { return group.export_secret(kMailboxAuthLabel, context, kMailboxSecretBytes); });
  return {.mailbox_id = hex_encode(id), .auth_token = hex_encode(token), .epoch = group.epoch()};
}

std::vector<LeafIdentity> leaf_identities(const mls::Group& group) {
  std::vector<LeafIdentity> leaves;
  for (const auto index : group.tree().member_leaves()) {
    const mls::LeafNode& leaf = *group.tree().leaf(index);
    leaves.push_back({index, parse_member_identity(leaf.credential), leaf.signature_key});
  }
  return leaves;
}

// A leaf compared with itself has an equal key and never counts, so the whole list can be passed.
// If leaves 0 and 3 share an inbox id under different keys, both are reported as conflicting.
bool has_identity_conflict(const std::vector<LeafIdentity>& leaves, const LeafIdentity& leaf) {
  return std::any_of(leaves.begin(), leaves.end(), [&](const LeafIdentity& other) {
    return other.identity.inbox_id == leaf.identity.inbox_id && other.signature_key != leaf.signature_key;
  });
}

namespace {

std::vector<GroupMemberInfo> collect_member_infos(const std::vector<LeafIdentity>& leaves, const MemberIdentity& self) {
  std::vector<GroupMemberInfo> members;
  members.reserve(leaves.size());
  for (const auto& leaf : leaves) {
    const MemberIdentity& who = leaf.identity;
    members.push_back({.inbox_id = who.inbox_id,
                       .display_name = who.display_name,
                       .device_id = who.device_id,
                       .safety_fingerprint = format_safety_number(leaf.signature_key),
                       .is_self = who.inbox_id == self.inbox_id && who.device_id == self.device_id,
                       .identity_bound = is_identity_bound(who.inbox_id, leaf.signature_key),
                       .identity_conflict = has_identity_conflict(leaves, leaf)});
  }
  return members;
}

EpochView read_epoch_view(const mls::Group& group, const MemberIdentity& self) {
  EpochView view;
  view.epoch = group.epoch();
  view.removed = group.removed();
  // A removed group leaves the authenticator empty, and current() skips the comparison for it.
  if (!view.removed) view.authenticator = group.epoch_authenticator();
  view.leaves = leaf_identities(group);
  std::vector<ByteView> keys;
  keys.reserve(view.leaves.size());
  // These are views into the leaves' key bytes, so view.leaves must not change until the safety
  // number has been derived.
  for (const auto& leaf : view.leaves) keys.push_back(leaf.signature_key);
  view.safety_number = derive_group_safety_number(group.group_id(), keys);
  view.members = collect_member_infos(view.leaves, self);
  view.mailbox = derive_mailbox(group);
  return view;
}

}  // namespace

const EpochView* EpochViews::current(std::string_view group_id, const mls::Group& group) const {
  const auto found = views_.find(group_id);
  if (found == views_.end()) return nullptr;
  const EpochView& kept = found->second;
  // The epoch number alone is not enough: a group joined anew under the same id can stand at the
  // same number with other members. The removed flag is compared before the authenticator, which
  // is read only while we are still a member.
  const bool same = kept.epoch == group.epoch() && kept.removed == group.removed() &&
                    (kept.removed || kept.authenticator.equals(group.epoch_authenticator()));
  return same ? &kept : nullptr;
}

// Only the group's state decides whether a view is reused; `self` is not compared, so the is_self
// marks stay as they were when the view was built. Rebuilding overwrites the entry in place, which
// changes what an earlier reference for this group shows but leaves references for other groups
// valid.
const EpochView& EpochViews::of(std::string_view group_id, const mls::Group& group, const MemberIdentity& self) {
  if (const EpochView* kept = current(group_id, group)) return *kept;
  return views_.insert_or_assign(std::string(group_id), read_epoch_view(group, self)).first->second;
}

BlindMailboxCreds EpochViews::mailbox(std::string_view group_id, const mls::Group& group) const {
  // Being const, this cannot store a view: without a current one it derives the mailbox alone and
  // leaves the full read to of().
  const EpochView* kept = current(group_id, group);
  return kept != nullptr ? kept->mailbox : derive_mailbox(group);
}

GroupSummary build_group_summary(std::string_view group_id, const EpochView& view,
                                 const std::map<std::string, LocalGroupMeta>& group_meta) {
  const auto found = group_meta.find(std::string(group_id));
  const LocalGroupMeta meta = found == group_meta.end() ? default_group_meta() : found->second;
  return {.group_id = std::string(group_id),
          .name = meta.name,
          .description = meta.description,
          .is_direct = meta.is_direct,
          .avatar_color = meta.avatar_color,
          .avatar_data_url = meta.avatar_data_url,
          .is_saved_notes = meta.is_saved_notes,
          .disappearing_ttl_secs = meta.disappearing_ttl_secs,
          .epoch = view.epoch,
          .safety_number = view.safety_number,
          .mailbox = view.mailbox,
          .members = view.members};
}

// With our name "Ann" and other inboxes named "Ann" and "Ben" in leaf order, the result is "Ben";
// with only the other "Ann" it is "Ann". Empty only when no leaf has a foreign inbox id.
std::optional<std::string> direct_peer_name(const std::vector<LeafIdentity>& leaves, const MemberIdentity& self) {
  const LeafIdentity* first_other = nullptr;
  for (const auto& leaf : leaves) {
    if (leaf.identity.inbox_id == self.inbox_id) continue;
    if (leaf.identity.display_name != self.display_name) return leaf.identity.display_name;
    if (first_other == nullptr) first_other = &leaf;
  }
  if (first_other == nullptr) return std::nullopt;
  return first_other->identity.display_name;
}

}  // namespace vez_crypto_core::client
