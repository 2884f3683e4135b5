/*
 * Turns the state of an MLS group into the records the application sees. EpochViews keeps one
 * decoded view per group id and rebuilds it once the group's epoch, removal state or authenticator
 * no longer matches, reusing what unchanged leaves gave before. Summaries are then built from that
 * view together with local metadata, told names and own devices, so renaming a member or changing
 * the device list needs no new view. Conflict marks must be set before names or the saved-notes
 * flag are worked out, as both depend on them.
 */
#include "group_view.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "credential_identity.hpp"
#include "mls_step.hpp"
#include "vez_crypto_core/client/identity.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/safety_number.hpp"

namespace vez_crypto_core::client {
namespace {

// The two labels keep the id and the token independent values of the same exporter. Members must
// use identical labels, or they would derive different mailboxes for the same epoch.
constexpr std::string_view kMailboxIdLabel = "vez-blind-mailbox-id-v1";
constexpr std::string_view kMailboxAuthLabel = "vez-blind-mailbox-auth-v1";
constexpr std::size_t kMailboxSecretBytes = 32;

std::array<std::uint8_t, 8> big_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  // The most significant byte goes first: epoch 258 gives six zero bytes, then 1 and 2. The fixed
  // order makes the exporter context the same on every platform.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  return out;
}

}  // namespace

BlindMailboxCreds derive_mailbox(const mls::Group& group) {
  if (group.removed()) return {.mailbox_id = "", .auth_token = "", .epoch = group.epoch()};
  const auto context = big_endian(group.epoch());
  // Each export gives 32 bytes, so the id and the token are 64 hex digits each.
  const auto id = mls_step("export mailbox_id: ",
                           [&] { return group.export_secret(kMailboxIdLabel, context, kMailboxSecretBytes); });
  const auto token = mls_step("export mailbox_auth: ",
                              [&] { return group.export_secret(kMailboxAuthLabel, context, kMailboxSecretBytes); });
  return {.mailbox_id = hex_encode(id), .auth_token = hex_encode(token), .epoch = group.epoch()};
}

namespace {

// Only our own leaf is us: any other leaf may copy our inbox and device id into its credential.
GroupMemberInfo member_info(const LeafIdentity& leaf, mls::LeafIndex own_leaf) {
  const MemberIdentity& who = leaf.identity;
  return {.inbox_id = who.inbox_id,
          .display_name = who.display_name,
          .device_id = who.device_id,
          .safety_fingerprint = format_safety_number(leaf.signature_key),
          .is_self = leaf.leaf == own_leaf,
          .identity_bound = is_identity_bound(who.inbox_id, leaf.signature_key),
          .identity_conflict = false};
}

// A member is in conflict when another leaf names the same inbox id with another key and its own
// key does not prove the id. The leaf whose key the id is derived from is the id's owner: a
// stranger copying the id must not cost the owner their standing.
void mark_identity_conflicts(EpochView& view) {
  // Positions are sorted instead of the leaves themselves, because leaves and members must stay in
  // leaf order and paired by index. Equal inbox ids end up next to each other: ids B, A, B give
  // the order 1, then 0 and 2.
  std::vector<std::size_t> order(view.leaves.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto inbox = [&view](std::size_t i) -> const std::string& { return view.leaves[i].identity.inbox_id; };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return inbox(a) < inbox(b); });
  for (auto run = order.begin(); run != order.end();) {
    const auto end = std::find_if(run, order.end(), [&](std::size_t i) { return inbox(i) != inbox(*run); });
    // Comparing with the first key of the run is enough: if none differs from it, all are equal.
    // Several leaves with one id and one key are no conflict.
    const bool conflict = std::any_of(
        run, end, [&](std::size_t i) { return view.leaves[i].signature_key != view.leaves[*run].signature_key; });
    // If one id appears with the key it is derived from and with a foreign key, only the foreign
    // leaf is marked.
    for (auto i = run; i != end; ++i) view.members[*i].identity_conflict = conflict && !view.members[*i].identity_bound;
    run = end;
  }
}

// The view of the group's current epoch; leaves that carry the same credential and key as in
// `previous` keep what was read from them there.
EpochView read_epoch_view(const mls::Group& group, const EpochView* previous) {
  EpochView view;
  view.epoch = group.epoch();
  view.removed = group.removed();
  if (!view.removed) view.authenticator = group.epoch_authenticator();
  const auto& tree = group.tree();
  const auto indices = tree.member_leaves();
  view.leaves.reserve(indices.size());
  view.members.reserve(indices.size());
  std::size_t kept = 0;  // walks `previous` alongside, both in leaf index order
  for (const auto index : indices) {
    // With previous leaves 0, 1, 3 and current leaves 0, 2, 3, index 2 moves past 1 and stops at
    // 3, so leaf 2 is read afresh and leaf 3 can still be matched.
    const mls::LeafNode& node = *tree.leaf(index);
    while (previous != nullptr && kept < previous->leaves.size() && previous->leaves[kept].leaf < index) ++kept;
    if (previous != nullptr && kept < previous->leaves.size()) {
      const LeafIdentity& old = previous->leaves[kept];
      // The index alone proves nothing, since a freed leaf can be taken by another member; key and
      // credential must match too.
      if (old.leaf == index && old.signature_key == node.signature_key && old.credential == node.credential) {
        view.leaves.push_back(old);
        view.members.push_back(previous->members[kept]);
        continue;
      }
    }
    view.leaves.push_back({index, parse_member_identity(node.credential), node.signature_key, node.credential});
    view.members.push_back(member_info(view.leaves.back(), group.own_leaf()));
  }
  // This runs over all members, kept ones included: a conflict depends on the other leaves, so a
  // flag copied from the previous epoch may no longer hold.
  mark_identity_conflicts(view);
  // These views point into the leaves' own key bytes, so view.leaves must not change until the
  // safety number is derived.
  std::vector<ByteView> keys;
  keys.reserve(view.leaves.size());
  for (const auto& leaf : view.leaves) keys.push_back(leaf.signature_key);
  view.safety_number = derive_group_safety_number(group.group_id(), keys);
  view.mailbox = derive_mailbox(group);
  return view;
}

bool shows_current_epoch(const EpochView& kept, const mls::Group& group) {
  // The epoch number is not enough, as a group joined anew under the same id can reach the same
  // number. A removed view holds no authenticator, so the comparison stops before asking for one.
  return kept.epoch == group.epoch() && kept.removed == group.removed() &&
         (kept.removed || kept.authenticator.equals(group.epoch_authenticator()));
}

}  // namespace

const EpochView* EpochViews::current(std::string_view group_id, const mls::Group& group) const {
  const auto found = views_.find(group_id);
  return found != views_.end() && shows_current_epoch(found->second, group) ? &found->second : nullptr;
}

const EpochView& EpochViews::of(std::string_view group_id, const mls::Group& group) {
  const auto found = views_.find(group_id);
  if (found == views_.end()) {
    return views_.emplace(std::string(group_id), read_epoch_view(group, nullptr)).first->second;
  }
  // The new view is complete before it replaces the old one it reads from, so an exception leaves
  // the old view intact. The replacement happens in the same map slot, which is why an earlier
  // reference for this group then shows new content.
  if (!shows_current_epoch(found->second, group)) found->second = read_epoch_view(group, &found->second);
  return found->second;
}

BlindMailboxCreds EpochViews::mailbox(std::string_view group_id, const mls::Group& group) const {
  const EpochView* kept = current(group_id, group);
  // Being const, this cannot store anything: without a current view the mailbox is derived again
  // on each call.
  return kept != nullptr ? kept->mailbox : derive_mailbox(group);
}

bool only_own_members(const EpochView& view, const std::vector<OwnDevice>& own_devices) {
  return std::all_of(view.members.begin(), view.members.end(), [&](const GroupMemberInfo& member) {
    if (member.is_self) return true;
    if (member.identity_conflict) return false;
    // A device with a known fingerprint is matched by that alone. Without one, its inbox id counts
    // only if the member's key proves the id, so a copied id does not pass as an own device. With
    // an empty device list only this device itself passes.
    return std::any_of(own_devices.begin(), own_devices.end(), [&](const OwnDevice& device) {
      return device.safety_fingerprint ? *device.safety_fingerprint == member.safety_fingerprint
                                       : device.inbox_id == member.inbox_id && member.identity_bound;
    });
  });
}

std::optional<std::string> MemberNames::known(const GroupMemberInfo& member) const {
  if (member.is_self) return self.display_name;
  // Told names are stored by inbox id, so a member that merely claims an id must not be shown
  // under the name its owner told.
  if (member.identity_bound && !member.identity_conflict) {
    if (const auto told = told_names.find(member.inbox_id); told != told_names.end()) return told->second;
  }
  if (!member.display_name.empty()) return member.display_name;  // a credential made before names left them
  return std::nullopt;
}

std::string MemberNames::of(const GroupMemberInfo& member) const {
  if (auto name = known(member)) return std::move(*name);
  // An inbox id starting with 0123456789 gives "Kontakt 01234567"; an id shorter than eight
  // characters is used whole.
  return std::string(kUnnamedPrefix) + member.inbox_id.substr(0, kUnnamedIdChars);
}

std::vector<GroupMemberInfo> MemberNames::named(const std::vector<GroupMemberInfo>& members) const {
  // A copy is renamed because the kept view must hold on to the credential's name, which known()
  // falls back to.
  std::vector<GroupMemberInfo> out = members;
  for (auto& member : out) member.display_name = of(member);
  return out;
}

GroupSummary build_group_summary(std::string_view group_id, const EpochView& view,
                                 const std::map<std::string, LocalGroupMeta>& group_meta, const MemberNames& names,
                                 const std::vector<OwnDevice>& own_devices) {
  const auto found = group_meta.find(std::string(group_id));
  const LocalGroupMeta meta = applied_group_meta(found == group_meta.end() ? default_group_meta() : found->second);
  const bool saved_notes = meta.is_saved_notes && only_own_members(view, own_devices);
  // Names are filled in before the peer is looked up, since direct_peer_name compares shown names.
  std::vector<GroupMemberInfo> members = names.named(view.members);
  std::string name = meta.name;
  if (saved_notes) {
    name = kSavedNotesName;
  } else if (meta.is_saved_notes) {
    // A notes flag that does not hold (a chat with somebody else): the chat keeps no borrowed name.
    if (auto peer = meta.is_direct ? direct_peer_name(members, names.self) : std::nullopt) {
      name = std::move(*peer);
    } else if (name == kSavedNotesName) {
      // Reached when no peer name is available; a name the user chose stays, only the reserved
      // notes name gives way to the default.
      name = default_group_meta().name;
    }
  }
  return {.group_id = std::string(group_id),
          .name = std::move(name),
          .description = meta.description,
          .is_direct = meta.is_direct,
          .avatar_color = meta.avatar_color,
          .avatar_data_url = meta.avatar_data_url,
          .is_saved_notes = saved_notes,
          .disappearing_ttl_secs = meta.disappearing_ttl_secs,
          .epoch = view.epoch,
          .safety_number = view.safety_number,
          .mailbox = view.mailbox,
          .members = std::move(members)};
}

std::optional<std::string> direct_peer_name(const std::vector<GroupMemberInfo>& named_members,
                                            const MemberIdentity& self) {
  const GroupMemberInfo* first_other = nullptr;
  for (const auto& member : named_members) {
    // Compared by inbox id and not by is_self, so other leaves under our own id are skipped as
    // well.
    if (member.inbox_id == self.inbox_id) continue;
    if (member.display_name != self.display_name) return member.display_name;
    // Kept as a fallback: if we are "A" and the others are "A" and "B", the result is "B"; if the
    // only other member is also "A", it is "A".
    if (first_other == nullptr) first_other = &member;
  }
  if (first_other == nullptr) return std::nullopt;
  return first_other->display_name;
}

}  // namespace vez_crypto_core::client
