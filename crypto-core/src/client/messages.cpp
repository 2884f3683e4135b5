// Payload encryption and the processing of every message taken from a group's mailbox.

#include <algorithm>

#include "client_state.hpp"
#include "credential_identity.hpp"
#include "group_view.hpp"
#include "mls/mls_message.hpp"
#include "mls_step.hpp"
#include "vez_crypto_core/client/identity.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/padding.hpp"
#include "vez_crypto_core/safety_number.hpp"

namespace vez_crypto_core::client {
namespace {

std::string_view wire_format_name(mls::WireFormat format) {
  // There is no default case, so a compiler can warn when an enumerator is added. A value outside
  // the enumerators reaches the last return.
  switch (format) {
    case mls::WireFormat::public_message: return "public message";
    case mls::WireFormat::private_message: return "private message";
    case mls::WireFormat::welcome: return "welcome";
    case mls::WireFormat::group_info: return "group info";
    case mls::WireFormat::key_package: return "key package";
  }
  return "unknown wire format";
}

template <class T>
std::uint32_t count(const T& bytes) {
  // Caps the size instead of letting the cast wrap: 4294967296 bytes are reported as 4294967295,
  // not as 0.
  return static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
}

// The gate for names in both directions: known_names passes on only names of members that pass it,
// and take_names accepts names only from or about them.
bool proves_its_id(const GroupMemberInfo& member) { return member.identity_bound && !member.identity_conflict; }

// The names of the members whose key proves their id, as far as they are known.
std::vector<KnownName> known_names(const EpochView& view, const MemberNames& names) {
  std::vector<KnownName> out;
  for (const auto& member : view.members) {
    if (!proves_its_id(member)) continue;
    // A member whose name is not known is left out, so no blank entry is sent.
    if (auto name = names.known(member)) out.push_back({member.inbox_id, std::move(*name)});
  }
  return out;
}

// What members tell of names. A member's word on its own name counts always; its word on another
// member's only fills a gap, so no member can rename the others.
void take_names(ToldNames& told, const EpochView& view, const GroupMemberInfo& sender, const MemberIdentity& self,
                const std::vector<KnownName>& names) {
  for (const auto& entry : names) {
    std::string name = trim_white_space(entry.display_name);
    // The user's own entry is skipped, so no member can set the name the user goes by here.
    if (name.empty() || entry.inbox_id == self.inbox_id) continue;
    if (entry.inbox_id == sender.inbox_id) {
      if (proves_its_id(sender)) told[entry.inbox_id] = std::move(name);
      // Leaves the entry even when the sender does not prove its id, so its word cannot slip in as
      // a gap filler below.
      continue;
    }
    const auto member = std::find_if(view.members.begin(), view.members.end(),
                                     [&](const GroupMemberInfo& m) { return m.inbox_id == entry.inbox_id; });
    // try_emplace keeps a name that is already there. If B is known as "Bo" and A calls B "Bob",
    // "Bo" stays; the same word from B itself replaces it. Ids outside the group are dropped.
    if (member != view.members.end() && proves_its_id(*member)) told.try_emplace(entry.inbox_id, std::move(name));
  }
}

}  // namespace

EncryptedOutbound VezClient::encrypt_payload(std::string_view group_id, const InnerPayload& payload) {
  const auto* metadata = std::get_if<payload::GroupMetadata>(&payload);
  // Sent metadata is stored at once, because the user's own message comes back from the mailbox as
  // OwnEcho without a payload to take it from.
  if (metadata != nullptr) state_->group_meta[std::string(group_id)] = *metadata;
  mls::Group& group = state_->group(group_id);
  std::string plaintext;
  try {
    if (metadata != nullptr) {
      // Every metadata message hands on the members' names, so that whoever joins learns them.
      payload::GroupMetadata with_names = *metadata;
      // The names go into the copy that is sent and replace any the caller put there.
      with_names.member_names = known_names(state_->view(group_id, group), state_->names());
      plaintext = write_inner_payload(with_names);
    } else {
      plaintext = write_inner_payload(payload);
    }
  } catch (const FormatError& e) {
    throw CryptoCoreError::serialization(e.what());
  }
  // Padding comes before encryption, so the ciphertext length shows the bucket and not the exact
  // length of the text. process_incoming takes it off again after decryption.
  const Bytes padded = padding::pad_to_bucket(as_bytes(plaintext));
  const Bytes message = mls_step("create_message: ", [&] { return group.encrypt_application(padded); });
  return {.group_id = std::string(group_id),
          .mailbox = state_->view(group_id, group).mailbox,
          .ciphertext_b64 = base64_encode(message),
          .raw_plaintext_bytes = count(plaintext),
          .padded_plaintext_bytes = count(padded),
          .ciphertext_bytes = count(message)};
}

// Works in stages: decode, refuse the wrong kinds, let the group process the message, then turn
// the one result it gives into an event. Application messages also update the names and the
// group's metadata before the summary is built from them.
IncomingGroupEvent VezClient::process_incoming(std::string_view group_id, std::string_view message_b64) {
  const auto bytes = base64_decode(message_b64);
  if (!bytes) throw CryptoCoreError::mls("ciphertext b64: invalid base64");
  // The header first: a welcome, group info or key package is refused before its body is decoded.
  const auto format = mls_step("MlsMessageIn parse: ", [&] { return mls::peek_wire_format(*bytes); });
  if (format != mls::WireFormat::public_message && format != mls::WireFormat::private_message) {
    throw CryptoCoreError::mls("not a protocol message: " + std::string(wire_format_name(format)));
  }
  const auto message = mls_step("MlsMessageIn parse: ", [&] { return mls::tls::decode<mls::MlsMessage>(*bytes); });
  mls::Group& group = state_->group(group_id);
  // Read before processing, because a commit moves the group to its next epoch, where the old
  // mailbox can no longer be asked for.
  const BlindMailboxCreds before = state_->mailbox(group_id, group);
  const auto result = mls_step("process_message: ", [&] { return group.process(*bytes, message); });
  const std::string id(group_id);

  if (const auto* application = std::get_if<mls::ApplicationMessage>(&result)) {
    const EpochView& view = state_->view(id, group);
    const auto& leaves = view.leaves;
    const auto sender = std::find_if(leaves.begin(), leaves.end(),
                                     [&](const LeafIdentity& leaf) { return leaf.leaf == application->sender; });
    event::Application event;
    event.group_id = id;
    event.epoch = application->epoch;
    event.ciphertext_bytes = count(*bytes);
    // members and leaves of a view run in parallel, so the position of the sender's leaf also
    // picks its member entry.
    const GroupMemberInfo* member =
        sender != leaves.end() ? &view.members[static_cast<std::size_t>(sender - leaves.begin())] : nullptr;
    if (member != nullptr) {
      event.sender = sender->identity;
      event.sender_safety_fingerprint = member->safety_fingerprint;
      event.sender_identity_bound = member->identity_bound;
      event.sender_identity_conflict = member->identity_conflict;
    } else {
      // A sender without a leaf in the view is marked as a conflict, and with member left null its
      // message teaches no names.
      event.sender = {"unknown", "Unbekannt", "unknown"};
      event.sender_identity_conflict = true;
    }
    const Bytes plaintext = padding::unpad_from_bucket(application->data);
    try {
      event.payload =
          parse_inner_payload(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    } catch (const FormatError& e) {
      throw CryptoCoreError::serialization(e.what());
    }
    // Names are taken before the metadata below is handled, since the title of a direct chat and
    // the summary both read them.
    if (member != nullptr) {
      if (const auto* told = std::get_if<payload::MemberName>(&event.payload)) {
        // The id comes from the sender's leaf, not from the payload, so a member_name message can
        // speak only for its sender.
        take_names(state_->told_names, view, *member, state_->identity, {{member->inbox_id, told->display_name}});
      } else if (const auto* metadata = std::get_if<payload::GroupMetadata>(&event.payload)) {
        take_names(state_->told_names, view, *member, state_->identity, metadata->member_names);
      }
      // Replaces the name from the credential with the one known for the member.
      event.sender.display_name = state_->names().of(*member);
    }
    if (const auto* metadata = std::get_if<payload::GroupMetadata>(&event.payload)) {
      // Works on a copy, so event.payload still shows the metadata as it was sent.
      LocalGroupMeta meta = *metadata;
      // Anyone in a chat can claim it is the user's notes: the claim counts only from a chat of
      // the user's own devices, else it is dropped and the chat named as any other.
      meta.is_saved_notes = meta.is_saved_notes && only_own_members(view, state_->own_devices);
      if (meta.is_saved_notes) {
        meta.name = kSavedNotesName;
      } else if (meta.is_direct) {
        // Each side of a direct chat should see the other's name, so the name that was sent gives
        // way to the peer's. If no single peer is found, the sent name stays.
        if (auto peer = direct_peer_name(state_->names().named(view.members), state_->identity)) meta.name = std::move(*peer);
      }
      state_->group_meta[id] = std::move(meta);
    }
    event.group = build_group_summary(id, view, state_->group_meta, state_->names(), state_->own_devices);
    return event;
  }
  if (const auto* commit = std::get_if<mls::CommitApplied>(&result)) {
    GroupSummary summary = state_->summary(id, group);
    // Copied out before summary is moved into the event, which carries the mailbox both on its own
    // and inside the group.
    BlindMailboxCreds next = summary.mailbox;
    return event::EpochChanged{.group_id = id,
                               .old_mailbox_id = before.mailbox_id,
                               .new_mailbox = std::move(next),
                               .group = std::move(summary),
                               .removed_self = commit->removed_self};
  }
  if (const auto* proposal = std::get_if<mls::ProposalStored>(&result)) {
    // A proposal changes neither members nor epoch until a commit takes it up, so no summary goes
    // with it.
    return event::ProposalStored{.group_id = id, .epoch = proposal->epoch};
  }
  // The last kind of result. A kind added to the variant without a branch above would make
  // std::get throw std::bad_variant_access here.
  return event::OwnEcho{.group_id = id, .epoch = std::get<mls::OwnEcho>(result).epoch};
}

}  // namespace vez_crypto_core::client
