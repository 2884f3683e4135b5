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

constexpr std::string_view kMailboxIdLabel = "vez-blind-mailbox-id-v1";
constexpr std::string_view kMailboxAuthLabel = "vez-blind-mailbox-auth-v1";
constexpr std::size_t kMailboxSecretBytes = 32;

std::array<std::uint8_t, 8> big_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  return out;
}

}  // namespace

BlindMailboxCreds derive_mailbox(const mls::Group& group) {
  if (group.removed()) return {.mailbox_id = "", .auth_token = "", .epoch = group.epoch()};
  const auto context = big_endian(group.epoch());
  const auto id = mls_step("export mailbox_id: ",
                           [&] { return group.export_secret(kMailboxIdLabel, context, kMailboxSecretBytes); });
  const auto token = mls_step("export mailbox_auth: ",
                              [&] { return group.export_secret(kMailboxAuthLabel, context, kMailboxSecretBytes); });
  return {.mailbox_id = hex_encode(id), .auth_token = hex_encode(token), .epoch = group.epoch()};
}

namespace {

GroupMemberInfo member_info(const LeafIdentity& leaf, const MemberIdentity& self) {
  const MemberIdentity& who = leaf.identity;
  return {.inbox_id = who.inbox_id,
          .display_name = who.display_name,
          .device_id = who.device_id,
          .safety_fingerprint = format_safety_number(leaf.signature_key),
          .is_self = who.inbox_id == self.inbox_id && who.device_id == self.device_id,
          .identity_bound = is_identity_bound(who.inbox_id, leaf.signature_key),
          .identity_conflict = false};
}

// A member is in conflict when another leaf names the same inbox id with another key: every
// leaf of an inbox id that comes with more than one key.
void mark_identity_conflicts(EpochView& view) {
  std::vector<std::size_t> order(view.leaves.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto inbox = [&view](std::size_t i) -> const std::string& { return view.leaves[i].identity.inbox_id; };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return inbox(a) < inbox(b); });
  for (auto run = order.begin(); run != order.end();) {
    const auto end = std::find_if(run, order.end(), [&](std::size_t i) { return inbox(i) != inbox(*run); });
    const bool conflict = std::any_of(
        run, end, [&](std::size_t i) { return view.leaves[i].signature_key != view.leaves[*run].signature_key; });
    for (auto i = run; i != end; ++i) view.members[*i].identity_conflict = conflict;
    run = end;
  }
}

// The view of the group's current epoch; leaves that carry the same credential and key as in
// `previous` keep what was read from them there.
EpochView read_epoch_view(const mls::Group& group, const MemberIdentity& self, const EpochView* previous) {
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
    const mls::LeafNode& node = *tree.leaf(index);
    while (previous != nullptr && kept < previous->leaves.size() && previous->leaves[kept].leaf < index) ++kept;
    if (previous != nullptr && kept < previous->leaves.size()) {
      const LeafIdentity& old = previous->leaves[kept];
      if (old.leaf == index && old.signature_key == node.signature_key && old.credential == node.credential) {
        view.leaves.push_back(old);
        view.members.push_back(previous->members[kept]);
        continue;
      }
    }
    view.leaves.push_back({index, parse_member_identity(node.credential), node.signature_key, node.credential});
    view.members.push_back(member_info(view.leaves.back(), self));
  }
  mark_identity_conflicts(view);
  std::vector<ByteView> keys;
  keys.reserve(view.leaves.size());
  for (const auto& leaf : view.leaves) keys.push_back(leaf.signature_key);
  view.safety_number = derive_group_safety_number(group.group_id(), keys);
  view.mailbox = derive_mailbox(group);
  return view;
}

bool shows_current_epoch(const EpochView& kept, const mls::Group& group) {
  return kept.epoch == group.epoch() && kept.removed == group.removed() &&
         (kept.removed || kept.authenticator.equals(group.epoch_authenticator()));
}

}  // namespace

const EpochView* EpochViews::current(std::string_view group_id, const mls::Group& group) const {
  const auto found = views_.find(group_id);
  return found != views_.end() && shows_current_epoch(found->second, group) ? &found->second : nullptr;
}

const EpochView& EpochViews::of(std::string_view group_id, const mls::Group& group, const MemberIdentity& self) {
  const auto found = views_.find(group_id);
  if (found == views_.end()) {
    return views_.emplace(std::string(group_id), read_epoch_view(group, self, nullptr)).first->second;
  }
  if (!shows_current_epoch(found->second, group)) found->second = read_epoch_view(group, self, &found->second);
  return found->second;
}

BlindMailboxCreds EpochViews::mailbox(std::string_view group_id, const mls::Group& group) const {
  const EpochView* kept = current(group_id, group);
  return kept != nullptr ? kept->mailbox : derive_mailbox(group);
}

GroupSummary build_group_summary(std::string_view group_id, const EpochView& view,
                                 const std::map<std::string, LocalGroupMeta>& group_meta) {
  const auto found = group_meta.find(std::string(group_id));
  const LocalGroupMeta meta = applied_group_meta(found == group_meta.end() ? default_group_meta() : found->second);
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
