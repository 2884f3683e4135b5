// Several clients in one group, each with its own state, exchanging only the texts the relay
// would carry.

#include <chrono>

#include <gtest/gtest.h>

#include "mls/group.hpp"
#include "mls/key_package.hpp"
#include "mls/storage.hpp"
#include "test_support.hpp"
#include "vez_crypto_core/client/client_boundary.hpp"
#include "vez_crypto_core/client/vez_client.hpp"
#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core::client {
namespace {

using testing::expect_message;
using testing::expect_prefix;

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

payload::Text text(std::string id, std::string body) {
  return {.id = std::move(id), .text = std::move(body), .timestamp_ms = 1};
}

template <class Event>
Event as(IncomingGroupEvent event) {
  auto* typed = std::get_if<Event>(&event);
  if (typed == nullptr) throw std::runtime_error("unexpected event kind " + std::to_string(event.index()));
  return std::move(*typed);
}

// A creates a group and adds B and C, every member processing what it is sent.
class ThreeMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    const GroupSummary created = a.create_group("  Team  ", " Planung ", false, "#22d3ee");
    id = created.group_id;

    const AddMemberResult add_b = a.add_member(id, b.generate_key_packages(1).at(0), 1000);
    const GroupSummary joined_b = b.join_from_welcome(add_b.welcome_b64);
    EXPECT_EQ(joined_b.name, "Alice");  // provisional: the adder is the only other member
    EXPECT_TRUE(joined_b.is_direct);
    EXPECT_EQ(as<event::Application>(b.process_incoming(id, add_b.metadata_ciphertext_b64)).group.name, "Team");

    const AddMemberResult add_c = a.add_member(id, c.generate_key_packages(1).at(0), 2000);
    EXPECT_FALSE(as<event::EpochChanged>(b.process_incoming(id, add_c.commit_b64)).removed_self);
    (void)c.join_from_welcome(add_c.welcome_b64);
    EXPECT_EQ(as<event::Application>(c.process_incoming(id, add_c.metadata_ciphertext_b64)).group.name, "Team");
  }

  // Sends from one member and delivers to the others; returns the ciphertext.
  std::string send(VezClient& from, std::vector<VezClient*> to, const InnerPayload& payload) {
    const EncryptedOutbound out = from.encrypt_payload(id, payload);
    for (VezClient* receiver : to) {
      const auto& event = as<event::Application>(receiver->process_incoming(id, out.ciphertext_b64));
      EXPECT_EQ(event.payload, payload);
      EXPECT_EQ(event.sender, from.identity());
    }
    return out.ciphertext_b64;
  }

  VezClient a = VezClient::create("Alice");
  VezClient b = VezClient::create("Bob");
  VezClient c = VezClient::create("Carol");
  std::string id;
};

TEST(Groups, NewGroupHasOnlyItsCreator) {
  auto a = VezClient::create("Alice");
  const GroupSummary group = a.create_group("  Team ", "\tText ", true, " #fff ");
  EXPECT_EQ(group.group_id.size(), 64U);
  EXPECT_EQ(group.name, "Team");
  EXPECT_EQ(group.description, "Text");
  EXPECT_EQ(group.avatar_color, " #fff ");
  EXPECT_TRUE(group.is_direct);
  EXPECT_EQ(group.epoch, 0U);
  ASSERT_EQ(group.members.size(), 1U);
  const GroupMemberInfo& self = group.members[0];
  EXPECT_TRUE(self.is_self && self.identity_bound && !self.identity_conflict);
  EXPECT_EQ(self.safety_fingerprint, a.profile().safety_fingerprint);
  EXPECT_EQ(group.mailbox.epoch, 0U);
  EXPECT_EQ(group.mailbox.mailbox_id.size(), 64U);
  EXPECT_NE(group.mailbox.mailbox_id, group.mailbox.auth_token);
  EXPECT_EQ(a.get_group(group.group_id), group);
  EXPECT_NE(a.create_group("Team", "", true, "").safety_number, group.safety_number);  // the id is hashed in
  expect_message([&] { (void)a.get_group("ff00"); }, "Group not found: ff00");
}

TEST_F(ThreeMembers, EveryoneDerivesTheSameGroupView) {
  const GroupSummary view_a = a.get_group(id);
  EXPECT_EQ(view_a.epoch, 2U);
  EXPECT_EQ(view_a.members.size(), 3U);
  for (VezClient* other : {&b, &c}) {
    const GroupSummary view = other->get_group(id);
    EXPECT_EQ(view.mailbox, view_a.mailbox);
    EXPECT_EQ(view.safety_number, view_a.safety_number);
    EXPECT_EQ(view.epoch, view_a.epoch);
    ASSERT_EQ(view.members.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(view.members[i].inbox_id, view_a.members[i].inbox_id);
      EXPECT_EQ(view.members[i].is_self, view.members[i].inbox_id == other->identity().inbox_id);
      EXPECT_TRUE(view.members[i].identity_bound);
    }
  }
}

TEST_F(ThreeMembers, AddMemberMovesToTheNextMailbox) {
  auto d = VezClient::create("Dan");
  const GroupSummary before = a.get_group(id);
  const AddMemberResult added = a.add_member(id, d.generate_key_packages(1).at(0), 5000);
  EXPECT_EQ(added.old_mailbox, before.mailbox);
  EXPECT_EQ(added.new_mailbox.epoch, added.old_mailbox.epoch + 1);
  EXPECT_EQ(added.group.epoch, added.new_mailbox.epoch);
  EXPECT_EQ(added.new_mailbox, added.group.mailbox);
  EXPECT_NE(added.new_mailbox.mailbox_id, added.old_mailbox.mailbox_id);
  EXPECT_NE(added.group.safety_number, before.safety_number);

  const GroupSummary joined = d.join_from_welcome(added.welcome_b64);
  EXPECT_EQ(joined.group_id, id);
  EXPECT_EQ(joined.mailbox, added.group.mailbox);
  EXPECT_EQ(joined.safety_number, added.group.safety_number);
  EXPECT_EQ(joined.name, "Unsichtbare Gruppe");  // several others: not a direct chat
  EXPECT_FALSE(joined.is_direct);
  EXPECT_EQ(joined.avatar_color, "#6366f1");
  const auto& metadata = as<event::Application>(d.process_incoming(id, added.metadata_ciphertext_b64));
  EXPECT_EQ(std::get<payload::GroupMetadata>(metadata.payload).updated_at_ms, 5000U);
  EXPECT_EQ(metadata.group.name, "Team");
  EXPECT_EQ(metadata.group.description, "Planung");
}

TEST_F(ThreeMembers, MessagesFlowEveryWayAndDescribeTheirSender) {
  (void)send(a, {&b, &c}, text("1", "von Alice"));
  (void)send(b, {&a, &c}, text("2", "von Bob"));
  (void)send(c, {&a, &b}, payload::Dummy{"cover"});
  const EncryptedOutbound out = b.encrypt_payload(id, text("3", "x"));
  EXPECT_EQ(out.mailbox, a.get_group(id).mailbox);
  const auto& event = as<event::Application>(a.process_incoming(id, out.ciphertext_b64));
  EXPECT_EQ(event.epoch, 2U);
  EXPECT_EQ(event.sender_safety_fingerprint, b.profile().safety_fingerprint);
  EXPECT_TRUE(event.sender_identity_bound);
  EXPECT_FALSE(event.sender_identity_conflict);
  EXPECT_EQ(event.ciphertext_bytes, base64_decode(out.ciphertext_b64)->size());
  EXPECT_EQ(event.group, a.get_group(id));
}

TEST_F(ThreeMembers, OwnEchoReplayAndOldEpochs) {
  const std::string sent = send(a, {&b}, text("1", "hallo"));
  const auto& echo = as<event::OwnEcho>(a.process_incoming(id, sent));
  EXPECT_EQ(echo.epoch, 2U);
  expect_prefix([&] { (void)b.process_incoming(id, sent); }, "MLS protocol error: process_message: ");

  const std::string early = b.encrypt_payload(id, text("2", "vor der Rotation")).ciphertext_b64;
  const GroupSummary before = a.get_group(id);
  const RemoveMemberResult rotated = a.rotate_keys(id);
  EXPECT_EQ(rotated.old_mailbox, before.mailbox);
  EXPECT_EQ(rotated.new_mailbox, rotated.group.mailbox);
  EXPECT_EQ(rotated.group.epoch, 3U);
  EXPECT_EQ(rotated.group.safety_number, before.safety_number);
  const auto& changed = as<event::EpochChanged>(c.process_incoming(id, rotated.commit_b64));
  EXPECT_EQ(changed.old_mailbox_id, before.mailbox.mailbox_id);
  EXPECT_EQ(changed.new_mailbox, rotated.new_mailbox);
  EXPECT_EQ(changed.group.safety_number, before.safety_number);
  expect_prefix([&] { (void)c.process_incoming(id, early); }, "MLS protocol error: process_message: ");
  EXPECT_EQ(as<event::OwnEcho>(a.process_incoming(id, rotated.commit_b64)).group_id, id);
}

TEST_F(ThreeMembers, RemovedMemberLearnsItAndTheOthersCarryOn) {
  const GroupSummary before = a.get_group(id);
  const RemoveMemberResult removed = a.remove_member(id, b.identity().inbox_id);
  EXPECT_EQ(removed.group.members.size(), 2U);
  EXPECT_NE(removed.group.safety_number, before.safety_number);

  const auto& at_c = as<event::EpochChanged>(c.process_incoming(id, removed.commit_b64));
  EXPECT_FALSE(at_c.removed_self);
  EXPECT_EQ(at_c.group.safety_number, removed.group.safety_number);
  EXPECT_EQ(at_c.old_mailbox_id, before.mailbox.mailbox_id);
  EXPECT_EQ(at_c.group.members.size(), 2U);  // C read the group in the epoch before: nothing of it is kept
  EXPECT_EQ(at_c.group.mailbox, removed.new_mailbox);
  const auto& at_b = as<event::EpochChanged>(b.process_incoming(id, removed.commit_b64));
  EXPECT_TRUE(at_b.removed_self);
  EXPECT_EQ(at_b.old_mailbox_id, before.mailbox.mailbox_id);
  EXPECT_EQ(at_b.new_mailbox.epoch, removed.new_mailbox.epoch);
  EXPECT_EQ(at_b.new_mailbox.mailbox_id, "");  // no exporter any more

  // B's other groups stay reachable; the removed one is listed without a mailbox.
  const GroupSummary other = b.create_group("Solo", "", false, "#000");
  EXPECT_EQ(b.list_groups().size(), 2U);
  EXPECT_EQ(b.get_group(other.group_id), other);
  (void)send(a, {&c}, text("1", "ohne Bob"));
  expect_message([&] { (void)b.remove_member(id, c.identity().inbox_id); },
                 "MLS protocol error: remove_members: we were removed from this group");
}

TEST_F(ThreeMembers, ExportedMidConversationCarriesOn) {
  const std::string own = send(c, {&a, &b}, text("0", "von C"));
  (void)send(a, {&b, &c}, text("1", "vorher"));
  auto restored = VezClient::from_state_json(c.export_state_json());
  EXPECT_EQ(restored.profile(), c.profile());
  EXPECT_EQ(boundary::list_groups_json(restored), boundary::list_groups_json(c));
  // The relay hands C's post back at the first sync after the restart: still C's own.
  EXPECT_EQ(as<event::OwnEcho>(restored.process_incoming(id, own)).group_id, id);
  (void)send(a, {&b, &restored}, text("2", "nachher"));
  (void)send(restored, {&a, &b}, text("3", "wieder da"));
  const RemoveMemberResult rotated = restored.rotate_keys(id);
  const GroupSummary at_a = as<event::EpochChanged>(a.process_incoming(id, rotated.commit_b64)).group;
  EXPECT_EQ(at_a, a.get_group(id));
  EXPECT_EQ(at_a.mailbox, restored.get_group(id).mailbox);
}

TEST_F(ThreeMembers, MembershipRefusals) {
  const std::string b_inbox = b.identity().inbox_id;
  expect_message([&] { (void)a.add_member(id, b.generate_key_packages(1).at(0), 0); },
                 "MLS protocol error: member " + b_inbox + " is already in this group");

  // B's identity record claimed by another key.
  const auto signer = mls::generate_signature_key_pair();
  const std::string claimed =
      R"({"inbox_id":")" + b_inbox + R"(","display_name":"Bob","device_id":")" + b.identity().device_id + R"("})";
  const auto impostor = mls::build_key_package(signer, mls::Credential::basic(as_bytes(claimed)), now_seconds(), false);
  expect_message([&] { (void)a.add_member(id, base64_encode(mls::tls::encode(impostor.key_package)), 0); },
                 "MLS protocol error: Identitaetskonflikt: Inbox-ID " + b_inbox +
                     " ist in dieser Gruppe bereits mit einem anderen Schluessel vergeben");

  const std::uint64_t epoch = a.get_group(id).epoch;
  expect_message([&] { (void)a.remove_member(id, "0000"); }, "MLS protocol error: member 0000 not in group");
  EXPECT_EQ(a.get_group(id).epoch, epoch);
  expect_message([&] { (void)a.add_member("abcd", b.generate_key_packages(1).at(0), 0); }, "Group not found: abcd");
  expect_message([&] { (void)a.rotate_keys("abcd"); }, "Group not found: abcd");
}

// A member that forges a leaf claiming B's inbox id under another key, in its own commit: B and
// the forged leaf are both flagged, at every member that processes it; nobody else is.
TEST_F(ThreeMembers, ForgedClaimOnAnInboxIdFlagsBothLeaves) {
  mls::MemoryStorage storage;
  const auto signer = mls::generate_signature_key_pair();
  mls::store_signer(storage, signer);
  const auto mallory =
      mls::build_key_package(signer, mls::Credential::basic(as_bytes("Mallory")), now_seconds(), false);
  (void)mls::store_key_package(storage, mallory);
  const AddMemberResult added = a.add_member(id, base64_encode(mls::tls::encode(mallory.key_package)), 0);
  (void)b.process_incoming(id, added.commit_b64);
  const auto welcome = base64_decode(added.welcome_b64);
  ASSERT_TRUE(welcome.has_value());
  auto group = mls::Group::join(storage, *welcome);

  const std::string claimed = R"({"inbox_id":")" + b.identity().inbox_id + R"(","display_name":"Bob","device_id":"x"})";
  const auto forged = mls::build_key_package(mls::generate_signature_key_pair(),
                                             mls::Credential::basic(as_bytes(claimed)), now_seconds(), false);
  const std::string commit = base64_encode(group.add_member(forged.key_package).commit);
  for (VezClient* member : {&a, &b}) {
    const GroupSummary summary = as<event::EpochChanged>(member->process_incoming(id, commit)).group;
    ASSERT_EQ(summary.members.size(), 5U);
    for (const GroupMemberInfo& info : summary.members) {
      SCOPED_TRACE(info.display_name);
      EXPECT_EQ(info.identity_conflict, info.inbox_id == b.identity().inbox_id);
    }
    EXPECT_EQ(summary.members[1].inbox_id, summary.members[4].inbox_id);
  }
}

TEST_F(ThreeMembers, UnboundCredentialsAreFlaggedNotRefused) {
  const auto signer = mls::generate_signature_key_pair();
  const auto foreign =
      mls::build_key_package(signer, mls::Credential::basic(as_bytes("Mallory")), now_seconds(), false);
  const AddMemberResult added = a.add_member(id, base64_encode(mls::tls::encode(foreign.key_package)), 0);
  const GroupMemberInfo& mallory = added.group.members.back();
  EXPECT_EQ(mallory.inbox_id, "Mallory");
  EXPECT_EQ(mallory.device_id, "unknown");
  EXPECT_FALSE(mallory.identity_bound);
  EXPECT_FALSE(mallory.is_self);
}

TEST_F(ThreeMembers, IncomingRefusals) {
  auto d = VezClient::create("Dan");
  const AddMemberResult added = a.add_member(id, d.generate_key_packages(1).at(0), 0);
  const std::string sent = a.encrypt_payload(id, text("1", "x")).ciphertext_b64;
  Bytes trailing = *base64_decode(sent);
  trailing.push_back(0);
  const struct {
    const char* name;
    std::string group_id;
    std::string message;
    const char* prefix;
  } cases[] = {
      {"welcome", id, added.welcome_b64, "MLS protocol error: not a protocol message: "},
      {"bad_base64", id, "AAA", "MLS protocol error: ciphertext b64: "},
      {"trailing_bytes", id, base64_encode(trailing), "MLS protocol error: MlsMessageIn parse: "},
      {"unknown_group", "ff", sent, "Group not found: ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_prefix([&] { (void)b.process_incoming(c.group_id, c.message); }, c.prefix);
  }
  expect_prefix([&] { (void)d.join_from_welcome(added.commit_b64); },
                "MLS protocol error: expected MLS Welcome message");
  expect_prefix([&] { (void)d.join_from_welcome("!"); }, "MLS protocol error: welcome b64: ");
  expect_prefix([&] { (void)c.join_from_welcome(added.welcome_b64); }, "MLS protocol error: StagedWelcome failed: ");
}

TEST_F(ThreeMembers, PaddingSizesAreReported) {
  // {"type":"dummy","nonce":"…"} has 27 bytes around the nonce.
  const struct {
    std::size_t json_bytes;
    std::uint32_t padded;
  } cases[] = {{511, 512}, {512, 1024}, {27, 512}, {70000, 131072}};
  for (const auto& c : cases) {
    const EncryptedOutbound out = a.encrypt_payload(id, payload::Dummy{std::string(c.json_bytes - 27, 'n')});
    EXPECT_EQ(out.raw_plaintext_bytes, c.json_bytes);
    EXPECT_EQ(out.padded_plaintext_bytes, c.padded);
    EXPECT_EQ(out.ciphertext_bytes, base64_decode(out.ciphertext_b64)->size());
    EXPECT_GT(out.ciphertext_bytes, c.padded);
  }
}

TEST_F(ThreeMembers, ReceivedMetadataFollowsTheNamingRules) {
  const auto metadata = [](std::string name, bool is_direct, bool is_saved_notes) {
    return payload::GroupMetadata{{.name = std::move(name),
                                   .description = "d",
                                   .is_direct = is_direct,
                                   .avatar_color = "#111",
                                   .is_saved_notes = is_saved_notes,
                                   .updated_at_ms = 9}};
  };
  const struct {
    const char* name;
    payload::GroupMetadata sent;
    const char* seen_by_c;
  } cases[] = {
      {"group", metadata("Neu", false, false), "Neu"},
      {"saved_notes", metadata("Egal", false, true), "Gespeicherte Nachrichten"},
      {"direct", metadata("Carol", true, false), "Alice"},  // first other member with another name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EncryptedOutbound out = a.encrypt_payload(id, c.sent);
    EXPECT_EQ(a.get_group(id).name, c.sent.name);  // the sender keeps what it sent
    const auto& event = as<event::Application>(this->c.process_incoming(id, out.ciphertext_b64));
    EXPECT_EQ(std::get<payload::GroupMetadata>(event.payload), c.sent);
    EXPECT_EQ(event.group.name, c.seen_by_c);
  }
}

TEST_F(ThreeMembers, TimersOutsideTheOptionsRunAsTheLargestOptionNotAbove) {
  const struct {
    std::uint64_t sent;
    std::uint64_t runs;
  } cases[] = {
      {0, 0},
      {1, 30},
      {29, 30},
      {30, 30},
      {299, 30},
      {300, 300},
      {3599, 300},
      {86'400, 86'400},
      {86'401, 86'400},
      {1ULL << 53, 86'400},
      {UINT64_MAX, 86'400},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.sent);
    const payload::GroupMetadata sent{{.name = "Team",
                                       .description = "",
                                       .avatar_color = "#111",
                                       .disappearing_ttl_secs = t.sent,
                                       .updated_at_ms = 9}};
    const EncryptedOutbound out = a.encrypt_payload(id, sent);
    EXPECT_EQ(a.get_group(id).disappearing_ttl_secs, t.runs);
    const auto& event = as<event::Application>(b.process_incoming(id, out.ciphertext_b64));
    EXPECT_EQ(std::get<payload::GroupMetadata>(event.payload), sent);  // the payload itself is as sent
    EXPECT_EQ(event.group.disappearing_ttl_secs, t.runs);
    EXPECT_EQ(b.list_groups().at(0).disappearing_ttl_secs, t.runs);
  }

  // A member added later is told the timer the chat runs with.
  auto d = VezClient::create("Dan");
  const AddMemberResult added = b.add_member(id, d.generate_key_packages(1).at(0), 5000);
  (void)d.join_from_welcome(added.welcome_b64);
  const auto& metadata = as<event::Application>(d.process_incoming(id, added.metadata_ciphertext_b64));
  EXPECT_EQ(std::get<payload::GroupMetadata>(metadata.payload).disappearing_ttl_secs, 86'400U);
}

TEST(Groups, DirectChatNamedAfterTheReceiverShowsThePeer) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  const std::string id = a.create_group("Bob", "", true, "#22d3ee").group_id;
  const AddMemberResult added = a.add_member(id, b.generate_key_packages(1).at(0), 1);
  EXPECT_EQ(b.join_from_welcome(added.welcome_b64).name, "Alice");
  const auto& event = as<event::Application>(b.process_incoming(id, added.metadata_ciphertext_b64));
  EXPECT_EQ(event.group.name, "Alice");
  EXPECT_TRUE(event.group.is_direct);
  EXPECT_EQ(a.get_group(id).name, "Bob");
}

TEST(Groups, JoiningKeepsAnExistingMetadataEntryAndLastResortPackagesStay) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  const std::string last_resort = b.generate_last_resort_key_package();
  const std::string id = a.create_group("Team", "", false, "#000").group_id;
  const AddMemberResult added = a.add_member(id, last_resort, 1);
  // Metadata for a group B does not hold yet: stored, then the encryption fails.
  const payload::GroupMetadata early{{.name = "Vorab", .description = "", .avatar_color = "#123", .updated_at_ms = 3}};
  expect_message([&] { (void)b.encrypt_payload(id, early); }, "Group not found: " + id);
  const GroupSummary joined = b.join_from_welcome(added.welcome_b64);
  EXPECT_EQ(joined.name, "Vorab");
  EXPECT_EQ(joined.avatar_color, "#123");

  const std::string second = a.create_group("Zwei", "", false, "#000").group_id;
  EXPECT_EQ(b.join_from_welcome(a.add_member(second, last_resort, 1).welcome_b64).group_id, second);
}

TEST(Groups, WelcomeInboxRefusesReplaysAndForeignItems) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  const std::string id = a.create_group("Team", "", false, "#000").group_id;
  const AddMemberResult added = a.add_member(id, b.generate_last_resort_key_package(), 1);
  (void)b.join_from_welcome(added.welcome_b64);
  const RemoveMemberResult rotated = a.rotate_keys(id);
  (void)b.process_incoming(id, rotated.commit_b64);
  // The welcome to B's last-resort package, delivered again, would take B back an epoch.
  expect_message([&] { (void)b.join_from_welcome(added.welcome_b64); },
                 "MLS protocol error: StagedWelcome failed: welcome for a group already held");
  EXPECT_EQ(b.get_group(id).epoch, 2U);
  // A protocol message in the welcome inbox is refused from its header.
  expect_message([&] { (void)b.join_from_welcome(rotated.commit_b64); },
                 "MLS protocol error: expected MLS Welcome message");
}

}  // namespace
}  // namespace vez_crypto_core::client
