// Several clients in one group, each with its own state, exchanging only the texts the relay
// would carry.

#include <chrono>

#include <gtest/gtest.h>

#include "mls/group.hpp"
#include "mls/key_package.hpp"
#include "mls/storage.hpp"
#include "test_support.hpp"
#include "vez_crypto_core/client/client_boundary.hpp"
#include "vez_crypto_core/client/identity.hpp"
#include "vez_crypto_core/client/vez_client.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/padding.hpp"

namespace vez_crypto_core::client {
namespace {

using testing::expect_message;
using testing::expect_prefix;

// Whole seconds, as mls::build_key_package takes the time; the client calls in these tests take
// milliseconds instead.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The timestamp is fixed, so a payload depends on nothing but its id and body and can be compared
// with what a receiver decoded.
payload::Text text(std::string id, std::string body) {
  return {.id = std::move(id), .text = std::move(body), .timestamp_ms = 1};
}

// An own commit as it ends when the relay took it first: made, then confirmed.
struct Added {
  // The old mailbox is known once the commit is made, the new one comes with its confirmation.
  BlindMailboxCreds old_mailbox, new_mailbox;
  std::string commit_b64, welcome_b64, metadata_ciphertext_b64;
  GroupSummary group;
};
struct Changed {
  BlindMailboxCreds old_mailbox, new_mailbox;
  std::string commit_b64;
  GroupSummary group;
};

// Runs both halves of an add. add_member gives the commit and the welcome, confirm_commit moves
// the client to the next epoch and gives the metadata message for the newcomer, stamped with
// now_ms. If add_member refuses, its exception leaves before anything is confirmed, which the
// refusal tests rely on.
Added add_now(VezClient& client, std::string_view id, std::string_view key_package, std::uint64_t now_ms) {
  const AddMemberResult pending = client.add_member(id, key_package);
  const CommitConfirmation done = client.confirm_commit(id, now_ms);
  return {pending.old_mailbox,          done.new_mailbox, pending.commit_b64, pending.welcome_b64,
          done.metadata_ciphertext_b64.value_or(""), done.group};
}

// Second half of both a removal and a rotation, since remove_member and rotate_keys return the
// same type. The time is 0 and a metadata message, if there is one, is not passed on.
Changed confirmed(VezClient& client, std::string_view id, const RemoveMemberResult& pending) {
  const CommitConfirmation done = client.confirm_commit(id, 0);
  return {pending.old_mailbox, done.new_mailbox, pending.commit_b64, done.group};
}
Changed remove_now(VezClient& client, std::string_view id, std::string_view inbox_id) {
  return confirmed(client, id, client.remove_member(id, inbox_id));
}
Changed rotate_now(VezClient& client, std::string_view id) { return confirmed(client, id, client.rotate_keys(id)); }

// Takes the event by value and moves the wanted alternative out, so nothing refers to the variant
// afterwards. Callers that bind the result to a const reference keep the temporary alive to the
// end of their scope. Another kind of event throws with its index, which ends the test there.
template <class Event>
Event as(IncomingGroupEvent event) {
  auto* typed = std::get_if<Event>(&event);
  if (typed == nullptr) throw std::runtime_error("unexpected event kind " + std::to_string(event.index()));
  return std::move(*typed);
}

// A creates a group and adds B and C, every member processing what it is sent.
class ThreeMembers : public ::testing::Test {
 protected:
  // Leaves all three in epoch 2: creation is epoch 0, adding B makes 1, adding C makes 2. The
  // order is fixed by the protocol: a newcomer joins from the welcome before it can read the
  // metadata message, and B has to take the commit that adds C before it can read anything sent
  // after it.
  void SetUp() override {
    // The spaces around the name and description are there to be trimmed; later checks expect
    // "Team" and "Planung".
    const GroupSummary created = a.create_group("  Team  ", " Planung ", false, "#22d3ee");
    id = created.group_id;

    const Added add_b = add_now(a, id, b.generate_key_packages(1).at(0), 1000);
    const GroupSummary joined_b = b.join_from_welcome(add_b.welcome_b64);
    // Provisional: the adder is the only other member, whose name comes with the metadata.
    EXPECT_EQ(joined_b.name, "Kontakt " + a.identity().inbox_id.substr(0, 8));
    // With a single other member the join assumes a direct chat, although the group was created
    // with is_direct false. The metadata message that follows corrects it.
    EXPECT_TRUE(joined_b.is_direct);
    EXPECT_EQ(as<event::Application>(b.process_incoming(id, add_b.metadata_ciphertext_b64)).group.name, "Team");

    const Added add_c = add_now(a, id, c.generate_key_packages(1).at(0), 2000);
    // C's arrival is an ordinary commit for B, which was in the group already. Without it B would
    // stay in epoch 1.
    EXPECT_FALSE(as<event::EpochChanged>(b.process_incoming(id, add_c.commit_b64)).removed_self);
    (void)c.join_from_welcome(add_c.welcome_b64);
    EXPECT_EQ(as<event::Application>(c.process_incoming(id, add_c.metadata_ciphertext_b64)).group.name, "Team");
    // Credentials carry no names: each newcomer tells its own, as the application does on joining.
    (void)send(b, {&a, &c}, payload::MemberName{"Bob", 3000});
    (void)send(c, {&a, &b}, payload::MemberName{"Carol", 3000});
  }

  // Sends from one member and delivers to the others; returns the ciphertext.
  std::string send(VezClient& from, std::vector<VezClient*> to, const InnerPayload& payload) {
    // The receivers must be in the sender's epoch, or processing throws. The sender does not get
    // its own message back here; tests that want the echo pass the returned ciphertext in
    // themselves.
    const EncryptedOutbound out = from.encrypt_payload(id, payload);
    for (VezClient* receiver : to) {
      const auto& event = as<event::Application>(receiver->process_incoming(id, out.ciphertext_b64));
      EXPECT_EQ(event.payload, payload);
      EXPECT_EQ(event.sender.inbox_id, from.identity().inbox_id);
      // Holds for the MemberName messages in SetUp too, so a name told in a message is already
      // applied in the event that reports this message.
      EXPECT_EQ(event.sender.display_name, from.identity().display_name);
    }
    return out.ciphertext_b64;
  }

  // googletest builds a new fixture for each test, so keys, epochs and messages of one test do not
  // reach the next.
  VezClient a = VezClient::create("Alice");
  VezClient b = VezClient::create("Bob");
  VezClient c = VezClient::create("Carol");
  // The same id for all members; send uses it for every client it is given.
  std::string id;
};

TEST(Groups, NewGroupHasOnlyItsCreator) {
  auto a = VezClient::create("Alice");
  const GroupSummary group = a.create_group("  Team ", "\tText ", true, " #fff ");
  EXPECT_EQ(group.group_id.size(), 64U);
  EXPECT_EQ(group.name, "Team");
  EXPECT_EQ(group.description, "Text");
  // Unlike the name and description, the colour is kept exactly as given, spaces included.
  EXPECT_EQ(group.avatar_color, " #fff ");
  EXPECT_TRUE(group.is_direct);
  EXPECT_EQ(group.epoch, 0U);
  ASSERT_EQ(group.members.size(), 1U);
  const GroupMemberInfo& self = group.members[0];
  // The creator's own inbox id is derived from its own key, so it counts as bound from the start.
  EXPECT_TRUE(self.is_self && self.identity_bound && !self.identity_conflict);
  EXPECT_EQ(self.safety_fingerprint, a.profile().safety_fingerprint);
  EXPECT_EQ(group.mailbox.epoch, 0U);
  EXPECT_EQ(group.mailbox.mailbox_id.size(), 64U);
  // The address of the mailbox and the token for it are different values, so knowing the one does
  // not give the other.
  EXPECT_NE(group.mailbox.mailbox_id, group.mailbox.auth_token);
  EXPECT_EQ(a.get_group(group.group_id), group);
  EXPECT_NE(a.create_group("Team", "", true, "").safety_number, group.safety_number);  // the id is hashed in
  expect_message([&] { (void)a.get_group("ff00"); }, "Group not found: ff00");
}

TEST_F(ThreeMembers, EveryoneDerivesTheSameGroupView) {
  const GroupSummary view_a = a.get_group(id);
  // Two adds make epoch 2. The messages sent in SetUp do not move the epoch.
  EXPECT_EQ(view_a.epoch, 2U);
  EXPECT_EQ(view_a.members.size(), 3U);
  for (VezClient* other : {&b, &c}) {
    const GroupSummary view = other->get_group(id);
    // Nobody is told the mailbox; each member derives it from the shared group state. If the
    // results differed, members would post and read in different places.
    EXPECT_EQ(view.mailbox, view_a.mailbox);
    EXPECT_EQ(view.safety_number, view_a.safety_number);
    EXPECT_EQ(view.epoch, view_a.epoch);
    ASSERT_EQ(view.members.size(), 3U);
    // The members are compared by position, so the order has to agree as well. is_self is the
    // field that depends on who is looking.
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
  const Added added = add_now(a, id, d.generate_key_packages(1).at(0), 5000);
  // The old mailbox is that of epoch 2, in which the commit was made, and the new one that of
  // epoch 3. B and C are not given the commit here and stay behind, which does not matter to the
  // checks.
  EXPECT_EQ(added.old_mailbox, before.mailbox);
  EXPECT_EQ(added.new_mailbox.epoch, added.old_mailbox.epoch + 1);
  EXPECT_EQ(added.group.epoch, added.new_mailbox.epoch);
  EXPECT_EQ(added.new_mailbox, added.group.mailbox);
  EXPECT_NE(added.new_mailbox.mailbox_id, added.old_mailbox.mailbox_id);
  // The safety number covers the membership, so an add changes it; a mere key rotation does not,
  // as the test of old epochs shows.
  EXPECT_NE(added.group.safety_number, before.safety_number);

  const GroupSummary joined = d.join_from_welcome(added.welcome_b64);
  EXPECT_EQ(joined.group_id, id);
  EXPECT_EQ(joined.mailbox, added.group.mailbox);
  EXPECT_EQ(joined.safety_number, added.group.safety_number);
  EXPECT_EQ(joined.name, "Unsichtbare Gruppe");  // several others: not a direct chat
  EXPECT_FALSE(joined.is_direct);
  // A default until the metadata arrives: the group itself was created with another colour.
  EXPECT_EQ(joined.avatar_color, "#6366f1");
  const auto& metadata = as<event::Application>(d.process_incoming(id, added.metadata_ciphertext_b64));
  // 5000 is the now_ms given to add_now, carried through confirm_commit into the message.
  EXPECT_EQ(std::get<payload::GroupMetadata>(metadata.payload).updated_at_ms, 5000U);
  EXPECT_EQ(metadata.group.name, "Team");
  EXPECT_EQ(metadata.group.description, "Planung");
}

TEST_F(ThreeMembers, MessagesFlowEveryWayAndDescribeTheirSender) {
  (void)send(a, {&b, &c}, text("1", "von Alice"));
  (void)send(b, {&a, &c}, text("2", "von Bob"));
  (void)send(c, {&a, &b}, payload::Dummy{"cover"});
  // Encrypted by hand and not through send, to look at the fields which send does not check:
  // mailbox, epoch, fingerprint and sizes.
  const EncryptedOutbound out = b.encrypt_payload(id, text("3", "x"));
  EXPECT_EQ(out.mailbox, a.get_group(id).mailbox);
  const auto& event = as<event::Application>(a.process_incoming(id, out.ciphertext_b64));
  EXPECT_EQ(event.epoch, 2U);
  EXPECT_EQ(event.sender_safety_fingerprint, b.profile().safety_fingerprint);
  EXPECT_TRUE(event.sender_identity_bound);
  EXPECT_FALSE(event.sender_identity_conflict);
  // Counts the decoded bytes, not the characters of the base64 text, which is about a third
  // longer.
  EXPECT_EQ(event.ciphertext_bytes, base64_decode(out.ciphertext_b64)->size());
  // An application message of this kind leaves the group as it was, so the view in the event
  // equals a fresh one.
  EXPECT_EQ(event.group, a.get_group(id));
}

TEST_F(ThreeMembers, OwnEchoReplayAndOldEpochs) {
  const std::string sent = send(a, {&b}, text("1", "hallo"));
  // A sender cannot decrypt its own MLS message, and the relay hands it back all the same. The
  // client has to recognise it and report an echo instead of an error.
  const auto& echo = as<event::OwnEcho>(a.process_incoming(id, sent));
  EXPECT_EQ(echo.epoch, 2U);
  // The key for a message is used up by the first decryption, so the same ciphertext cannot be
  // processed a second time.
  expect_prefix([&] { (void)b.process_incoming(id, sent); }, "MLS protocol error: process_message: ");

  // Encrypted in epoch 2 and held back until C has moved to epoch 3.
  const std::string early = b.encrypt_payload(id, text("2", "vor der Rotation")).ciphertext_b64;
  const GroupSummary before = a.get_group(id);
  const Changed rotated = rotate_now(a, id);
  EXPECT_EQ(rotated.old_mailbox, before.mailbox);
  EXPECT_EQ(rotated.new_mailbox, rotated.group.mailbox);
  EXPECT_EQ(rotated.group.epoch, 3U);
  // New keys but the same members, so people who have compared the number need not do so again.
  EXPECT_EQ(rotated.group.safety_number, before.safety_number);
  // C reports both ends of the step, the mailbox it leaves and the one it goes to, and both must
  // match what A, the author, got.
  const auto& changed = as<event::EpochChanged>(c.process_incoming(id, rotated.commit_b64));
  EXPECT_EQ(changed.old_mailbox_id, before.mailbox.mailbox_id);
  EXPECT_EQ(changed.new_mailbox, rotated.new_mailbox);
  EXPECT_EQ(changed.group.safety_number, before.safety_number);
  // C is in epoch 3 by now and refuses the message from epoch 2, though it has not seen it before.
  expect_prefix([&] { (void)c.process_incoming(id, early); }, "MLS protocol error: process_message: ");
  // A confirmed this commit already, so on its return it is an echo and not a second change of
  // epoch.
  EXPECT_EQ(as<event::OwnEcho>(a.process_incoming(id, rotated.commit_b64)).group_id, id);
}

TEST_F(ThreeMembers, RemovedMemberLearnsItAndTheOthersCarryOn) {
  const GroupSummary before = a.get_group(id);
  const Changed removed = remove_now(a, id, b.identity().inbox_id);
  EXPECT_EQ(removed.group.members.size(), 2U);
  EXPECT_NE(removed.group.safety_number, before.safety_number);

  const auto& at_c = as<event::EpochChanged>(c.process_incoming(id, removed.commit_b64));
  EXPECT_FALSE(at_c.removed_self);
  EXPECT_EQ(at_c.group.safety_number, removed.group.safety_number);
  EXPECT_EQ(at_c.old_mailbox_id, before.mailbox.mailbox_id);
  EXPECT_EQ(at_c.group.members.size(), 2U);  // C read the group in the epoch before: nothing of it is kept
  EXPECT_EQ(at_c.group.mailbox, removed.new_mailbox);
  // B gets the very commit C got. It can still read it, as it was made in the epoch B belongs to,
  // but it gets no secrets of the next one.
  const auto& at_b = as<event::EpochChanged>(b.process_incoming(id, removed.commit_b64));
  EXPECT_TRUE(at_b.removed_self);
  EXPECT_EQ(at_b.old_mailbox_id, before.mailbox.mailbox_id);
  // The number of the new epoch is still known, 3 here, although the mailbox belonging to it can
  // no longer be derived.
  EXPECT_EQ(at_b.new_mailbox.epoch, removed.new_mailbox.epoch);
  EXPECT_EQ(at_b.new_mailbox.mailbox_id, "");  // no exporter any more

  // B's other groups stay reachable; the removed one is listed without a mailbox.
  const GroupSummary other = b.create_group("Solo", "", false, "#000");
  // "Team", from which B was removed, and "Solo".
  EXPECT_EQ(b.list_groups().size(), 2U);
  EXPECT_EQ(b.get_group(other.group_id), other);
  (void)send(a, {&c}, text("1", "ohne Bob"));
  // remove_member itself refuses, so confirm_commit is not reached. The group is still listed,
  // hence the message speaks of the removal and not of an unknown group.
  expect_message([&] { (void)remove_now(b, id, c.identity().inbox_id); },
                 "MLS protocol error: remove_members: we were removed from this group");
}

TEST_F(ThreeMembers, ExportedMidConversationCarriesOn) {
  const std::string own = send(c, {&a, &b}, text("0", "von C"));
  (void)send(a, {&b, &c}, text("1", "vorher"));
  // Made in the middle of a conversation, so the state has to carry the message keys as they stand
  // now and the memory of what C sent. From here on the restored client takes C's place, and c is
  // read for comparison but sends nothing more.
  auto restored = VezClient::from_state_json(c.export_state_json());
  EXPECT_EQ(restored.profile(), c.profile());
  EXPECT_EQ(boundary::list_groups_json(restored), boundary::list_groups_json(c));
  // The relay hands C's post back at the first sync after the restart: still C's own.
  EXPECT_EQ(as<event::OwnEcho>(restored.process_incoming(id, own)).group_id, id);
  (void)send(a, {&b, &restored}, text("2", "nachher"));
  (void)send(restored, {&a, &b}, text("3", "wieder da"));
  // The restored client can also commit, which needs its signing key and the full group state, not
  // just the message keys.
  const Changed rotated = rotate_now(restored, id);
  const GroupSummary at_a = as<event::EpochChanged>(a.process_incoming(id, rotated.commit_b64)).group;
  EXPECT_EQ(at_a, a.get_group(id));
  EXPECT_EQ(at_a.mailbox, restored.get_group(id).mailbox);
}

TEST_F(ThreeMembers, MembershipRefusals) {
  const std::string b_inbox = b.identity().inbox_id;
  // A fresh key package does not help: B's inbox id and key are in the group already. The case
  // below has the same id with another key and gets a different message.
  expect_message([&] { (void)add_now(a, id, b.generate_key_packages(1).at(0), 0); },
                 "MLS protocol error: member " + b_inbox + " is already in this group");

  // B's identity record claimed by another key.
  const auto signer = mls::generate_signature_key_pair();
  const std::string claimed =
      R"({"inbox_id":")" + b_inbox + R"(","display_name":"Bob","device_id":")" + b.identity().device_id + R"("})";
  const auto impostor = mls::build_key_package(signer, mls::Credential::basic(as_bytes(claimed)), now_seconds(), false);
  expect_message([&] { (void)add_now(a, id, base64_encode(mls::tls::encode(impostor.key_package)), 0); },
                 "MLS protocol error: Identitaetskonflikt: Inbox-ID " + b_inbox +
                     " ist in dieser Gruppe bereits mit einem anderen Schluessel vergeben");

  const std::uint64_t epoch = a.get_group(id).epoch;
  expect_message([&] { (void)remove_now(a, id, "0000"); }, "MLS protocol error: member 0000 not in group");
  // The refused removal leaves neither a new epoch nor anything else visible in the group's state.
  EXPECT_EQ(a.get_group(id).epoch, epoch);
  expect_message([&] { (void)add_now(a, "abcd", b.generate_key_packages(1).at(0), 0); }, "Group not found: abcd");
  expect_message([&] { (void)rotate_now(a, "abcd"); }, "Group not found: abcd");
}

// A raw MLS member whose credential names the inbox id derived from its key, as a client's does:
// it may be added, and then commits and welcomes as it likes.
struct RawMember {
  // Holds the signer and the private parts of the key packages, which a later join needs.
  mls::MemoryStorage storage;
  mls::SignatureKeyPair signer = mls::generate_signature_key_pair();

  // raw_join passes only the storage to mls::Group::join, so the signer has to be in there
  // beforehand.
  RawMember() { mls::store_signer(storage, signer); }
  // The id is derived from the key, which is what makes the record pass the check that refuses
  // impostor_of. The name is free text and proves nothing.
  std::string identity_json(std::string_view name) const {
    return R"({"inbox_id":")" + derive_inbox_id(signer.public_key) + R"(","display_name":")" + std::string(name) +
           R"(","device_id":"raw"})";
  }
  // Stores the whole bundle before giving out its public half. Without the private half the
  // welcome made for this package could not be opened.
  std::string key_package(std::string_view name) {
    const auto bundle =
        mls::build_key_package(signer, mls::Credential::basic(as_bytes(identity_json(name))), now_seconds(), false);
    (void)mls::store_key_package(storage, bundle);
    return base64_encode(mls::tls::encode(bundle.key_package));
  }
};

// The decoded text is used without a check, so welcome_b64 must be valid base64, as the clients
// produce it.
mls::Group raw_join(RawMember& member, const std::string& welcome_b64) {
  return mls::Group::join(member.storage, *base64_decode(welcome_b64));
}

// A key package that claims B's identity record under a key of its own.
mls::KeyPackage impostor_of(const VezClient& victim) {
  // The record is B's to the letter; just the key under it differs. The new key pair and the
  // private half of the package are dropped on return, so such a member can be added by others but
  // cannot act itself.
  const std::string claimed = R"({"inbox_id":")" + victim.identity().inbox_id + R"(","display_name":")" +
                              victim.identity().display_name + R"(","device_id":")" + victim.identity().device_id +
                              R"("})";
  return mls::build_key_package(mls::generate_signature_key_pair(), mls::Credential::basic(as_bytes(claimed)),
                                now_seconds(), false)
      .key_package;
}

// Nobody can bring in a member that wears an id its key does not prove: not the client itself, not
// a member in its commit, not a welcome whose tree holds one. What refuses leaves the group as it was.
TEST_F(ThreeMembers, MembersThatCannotProveTheirIdAreRefused) {
  const std::uint64_t epoch = a.get_group(id).epoch;
  const std::string unbound_text = "MLS protocol error: a member's inbox id is not bound to its key";
  // Here the credential is a bare name instead of an identity record. It is refused with the same
  // text as an id that belongs to another key.
  const auto foreign =
      mls::build_key_package(mls::generate_signature_key_pair(), mls::Credential::basic(as_bytes("Mallory")),
                             now_seconds(), false);
  expect_message([&] { (void)add_now(a, id, base64_encode(mls::tls::encode(foreign.key_package)), 0); },
                 unbound_text);

  // A member that commits a leaf claiming B's id: every member refuses the commit.
  RawMember mallory;
  // Mallory's id does fit her key, so she is let in, and A is now in epoch 3.
  const Added added = add_now(a, id, mallory.key_package("Mallory"), 0);
  for (VezClient* member : {&b, &c}) (void)member->process_incoming(id, added.commit_b64);
  auto group = raw_join(mallory, added.welcome_b64);
  // Raw groups do not check the id, so Mallory can make a commit that a client would refuse to
  // make.
  const std::string forged = base64_encode(group.add_member(impostor_of(b)).commit);
  for (VezClient* member : {&a, &b, &c}) {
    expect_message([&] { (void)member->process_incoming(id, forged); },
                   "MLS protocol error: process_message: a member's inbox id is not bound to its key");
    // Still epoch 3, that is 2 + 1 from adding Mallory: the forged commit did not move anybody.
    EXPECT_EQ(member->get_group(id).epoch, epoch + 1);
  }
  // The group goes on without it.
  (void)send(b, {&a, &c}, text("1", "weiter"));

  // A welcome into a group that holds such a leaf: refused, the key package kept for a real one.
  RawMember creator;
  // The creator's own id is properly bound, so the impostor added next is the one thing wrong with
  // this group.
  auto raw = mls::Group::create(creator.storage, as_bytes("raw-group-id"),
                                mls::Credential::basic(as_bytes(creator.identity_json("Eve"))), creator.signer);
  raw.add_member(impostor_of(b));
  // Merged before D is added, so that the impostor is part of the tree D's welcome describes.
  raw.merge_pending_commit();
  auto d = VezClient::create("Dan");
  const std::string package = d.generate_key_packages(1).at(0);
  const auto welcome = raw.add_member(mls::tls::decode<mls::KeyPackage>(*base64_decode(package))).welcome;
  expect_message([&] { (void)d.join_from_welcome(base64_encode(*welcome)); },
                 "MLS protocol error: StagedWelcome failed: a member's inbox id is not bound to its key");
  EXPECT_TRUE(d.list_groups().empty());
  // Reuses the package of the refused welcome. Had that attempt used up its private keys, the join
  // below would fail.
  const Added real = add_now(a, id, package, 0);
  EXPECT_EQ(d.join_from_welcome(real.welcome_b64).group_id, id);
}

// An own commit changes nothing until it counts; of two commits in one epoch, the one the relay
// stored first counts for everyone, its author included, and the other is dropped by its author.
TEST_F(ThreeMembers, OwnCommitsCountOnlyInTheRelaysOrder) {
  const GroupSummary before = a.get_group(id);
  (void)a.rotate_keys(id);
  // The rotation is pending and nothing of it shows: epoch, mailbox and safety number stay as they
  // were.
  EXPECT_EQ(a.get_group(id), before);
  // One commit at a time: a second is refused until the first has been confirmed, discarded or
  // overtaken.
  expect_message([&] { (void)a.rotate_keys(id); }, "MLS protocol error: self_update: a commit of ours is still pending");
  (void)send(b, {&a, &c}, text("1", "noch in der alten Epoche"));
  (void)send(a, {&b, &c}, text("2", "ich auch"));
  // Gives up the pending rotation and returns the unchanged group, after which A may commit again.
  // Messages in both directions worked while it was pending.
  EXPECT_EQ(a.discard_commit(id), a.get_group(id));
  EXPECT_EQ(a.get_group(id).epoch, before.epoch);

  // A and B rotate at once; the relay stores B's commit first.
  const RemoveMemberResult from_a = a.rotate_keys(id);
  const RemoveMemberResult from_b = b.rotate_keys(id);
  // A still has its own rotation pending. Taking B's commit drops it, and the flag tells the
  // caller that its change did not happen and would have to be made again.
  const auto first = as<event::EpochChanged>(a.process_incoming(id, from_b.commit_b64));
  EXPECT_TRUE(first.superseded_own_commit);
  EXPECT_FALSE(first.own_commit);
  // B did not call confirm_commit. Receiving its own pending commit back has the same effect and
  // is reported as a change of epoch; a commit confirmed beforehand comes back as an OwnEcho.
  const auto own = as<event::EpochChanged>(b.process_incoming(id, from_b.commit_b64));
  EXPECT_TRUE(own.own_commit);
  EXPECT_FALSE(own.superseded_own_commit);
  const auto at_c = as<event::EpochChanged>(c.process_incoming(id, from_b.commit_b64));
  EXPECT_FALSE(at_c.own_commit || at_c.superseded_own_commit);
  for (VezClient* member : {&a, &b, &c}) {
    // Everyone is in epoch 3 now, and the losing commit belongs to epoch 2. Its author refuses it
    // like the others do.
    expect_prefix([&] { (void)member->process_incoming(id, from_a.commit_b64); }, "MLS protocol error: process_message: ");
    EXPECT_EQ(member->get_group(id).mailbox, own.group.mailbox);
  }
  (void)send(a, {&b, &c}, text("3", "alle zusammen"));

  // A pending commit outlives a restart and counts when it comes back in its turn.
  const RemoveMemberResult pending = c.rotate_keys(id);
  auto restored = VezClient::from_state_json(c.export_state_json());
  // Still epoch 3: restoring a pending commit does not apply it.
  EXPECT_EQ(restored.get_group(id).epoch, own.group.epoch);
  EXPECT_TRUE(as<event::EpochChanged>(restored.process_incoming(id, pending.commit_b64)).own_commit);
  (void)a.process_incoming(id, pending.commit_b64);
  // A took the commit as another member's, the restored client as its own, and both arrive at the
  // same mailbox.
  EXPECT_EQ(restored.get_group(id).mailbox, a.get_group(id).mailbox);
}

TEST_F(ThreeMembers, IncomingRefusals) {
  auto d = VezClient::create("Dan");
  // B does not get this commit and stays in epoch 2. The cases below fail before the epoch could
  // matter.
  const Added added = add_now(a, id, d.generate_key_packages(1).at(0), 0);
  const std::string sent = a.encrypt_payload(id, text("1", "x")).ciphertext_b64;
  Bytes trailing = *base64_decode(sent);
  // A complete message followed by one zero byte. The parser must use up its whole input, or many
  // different texts would count as the same message.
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
  // Inside the loop c is the test case and hides the fixture's client of the same name, which is
  // meant again after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_prefix([&] { (void)b.process_incoming(c.group_id, c.message); }, c.prefix);
  }
  // The reverse of the first case above: a commit where a welcome is expected.
  expect_prefix([&] { (void)d.join_from_welcome(added.commit_b64); },
                "MLS protocol error: expected MLS Welcome message");
  expect_prefix([&] { (void)d.join_from_welcome("!"); }, "MLS protocol error: welcome b64: ");
  // The welcome is intact but made for D's key package, and C holds no private key that fits it.
  expect_prefix([&] { (void)c.join_from_welcome(added.welcome_b64); }, "MLS protocol error: StagedWelcome failed: ");
}

TEST_F(ThreeMembers, PaddingSizesAreReported) {
  // {"type":"dummy","nonce":"…"} has 27 bytes around the nonce.
  const struct {
    // 511 bytes still fit into 512, while 512 go up to 1024, so padding takes at least one byte of
    // its own. 27 is the smallest dummy, with an empty nonce, and ends at 512 as well.
    std::size_t json_bytes;
    std::uint32_t padded;
  } cases[] = {{511, 512}, {512, 1024}, {27, 512}, {70000, 131072}};
  for (const auto& c : cases) {
    // Fills the nonce so that the JSON has exactly the wanted size: for 511 bytes it takes 511 -
    // 27 = 484 letters.
    const EncryptedOutbound out = a.encrypt_payload(id, payload::Dummy{std::string(c.json_bytes - 27, 'n')});
    EXPECT_EQ(out.raw_plaintext_bytes, c.json_bytes);
    EXPECT_EQ(out.padded_plaintext_bytes, c.padded);
    EXPECT_EQ(out.ciphertext_bytes, base64_decode(out.ciphertext_b64)->size());
    // Encryption adds its own framing, so the message is larger than the padded text.
    EXPECT_GT(out.ciphertext_bytes, c.padded);
  }
}

TEST_F(ThreeMembers, ReceivedMetadataFollowsTheNamingRules) {
  // The inner braces initialise the LocalGroupMeta base. member_names stays empty and is filled in
  // when the message is encrypted.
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
    // All three are sent by Alice in the same group, one after the other, so each case also has to
    // replace what the one before it left behind.
    payload::GroupMetadata sent;
    const char* seen_by_c;
  } cases[] = {
      {"group", metadata("Neu", false, false), "Neu"},
      {"saved_notes_claimed_by_a_member", metadata("Egal", false, true), "Egal"},
      {"direct", metadata("Carol", true, false), "Alice"},  // first other member with another name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GroupSummary before = a.get_group(id);
    // Encrypting and applying are separate steps for the sender: encrypt_payload leaves the group
    // alone, set_group_metadata changes it. An application can thus wait until the relay has the
    // message.
    const EncryptedOutbound out = a.encrypt_payload(id, c.sent);
    EXPECT_EQ(a.get_group(id), before);  // nothing changes before the message went out
    EXPECT_EQ(a.set_group_metadata(id, c.sent).name, c.sent.name);
    // this-> is needed because the loop variable hides the client.
    const auto& event = as<event::Application>(this->c.process_incoming(id, out.ciphertext_b64));
    const auto& received = std::get<payload::GroupMetadata>(event.payload);
    // Compared as the base type, since member_names differs by design: empty in what was sent,
    // three entries in what arrived.
    EXPECT_EQ(static_cast<const LocalGroupMeta&>(received), static_cast<const LocalGroupMeta&>(c.sent));
    EXPECT_EQ(received.member_names.size(), 3U);  // the sender hands on every name it knows
    // A claim to be the notes chat is ignored here and the name taken as plain text. A direct chat
    // shows the other person instead of the name sent.
    EXPECT_EQ(event.group.name, c.seen_by_c);
  }
}

TEST_F(ThreeMembers, TimersOutsideTheOptionsRunAsTheLargestOptionNotAbove) {
  const struct {
    // sent is the value in the message, runs the one the group then uses. 0 stays off, and 1 to 29
    // are raised to 30, the smallest option. Otherwise the value goes down to the next option: 299
    // gives 30, 3599 gives 300, and everything from 86,400 upwards gives 86,400, up to the largest
    // 64-bit number.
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
    // The sender's own group follows the same rule as the receivers', or the members would delete
    // messages at different times.
    EXPECT_EQ(a.set_group_metadata(id, sent).disappearing_ttl_secs, t.runs);
    const auto& event = as<event::Application>(b.process_incoming(id, out.ciphertext_b64));
    // The payload itself is as sent.
    EXPECT_EQ(static_cast<const LocalGroupMeta&>(std::get<payload::GroupMetadata>(event.payload)),
              static_cast<const LocalGroupMeta&>(sent));
    EXPECT_EQ(event.group.disappearing_ttl_secs, t.runs);
    // The list and the event must agree. Index 0 is enough, as B is in no other group.
    EXPECT_EQ(b.list_groups().at(0).disappearing_ttl_secs, t.runs);
  }

  // A member added later is told the timer the chat runs with.
  auto d = VezClient::create("Dan");
  // B makes the add, a member that got the timer by message. The last case sent UINT64_MAX, yet D
  // is told 86,400, so the adjusted value is handed on and not the one received.
  const Added added = add_now(b, id, d.generate_key_packages(1).at(0), 5000);
  (void)d.join_from_welcome(added.welcome_b64);
  const auto& metadata = as<event::Application>(d.process_incoming(id, added.metadata_ciphertext_b64));
  EXPECT_EQ(std::get<payload::GroupMetadata>(metadata.payload).disappearing_ttl_secs, 86'400U);
}

TEST(Groups, DirectChatNamedAfterTheReceiverShowsThePeer) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  // Named by Alice as she sees it, after her partner. For Bob that would be his own name.
  const std::string id = a.create_group("Bob", "", true, "#22d3ee").group_id;
  const Added added = add_now(a, id, b.generate_key_packages(1).at(0), 1);
  // Nothing but the inbox id is known before the metadata is read, so its first eight characters
  // make up the name.
  EXPECT_EQ(b.join_from_welcome(added.welcome_b64).name, "Kontakt " + a.identity().inbox_id.substr(0, 8));
  const auto& event = as<event::Application>(b.process_incoming(id, added.metadata_ciphertext_b64));
  // Bob knows the name "Alice" from the member names that travel with the metadata.
  EXPECT_EQ(event.group.name, "Alice");
  EXPECT_TRUE(event.group.is_direct);
  EXPECT_EQ(a.get_group(id).name, "Bob");
}

TEST(Groups, JoiningKeepsAnExistingMetadataEntryAndLastResortPackagesStay) {
  auto a = VezClient::create("Alice");
  auto creating = VezClient::create("Bob");
  // Generated before the export below, so that the private half is in the state b is restored
  // from.
  const std::string last_resort = creating.generate_last_resort_key_package();
  const std::string id = a.create_group("Team", "", false, "#000").group_id;
  const Added added = add_now(a, id, last_resort, 1);
  // A stored state may hold metadata for a group B does not hold (yet).
  std::string state = creating.export_state_json();
  const auto meta = state.find(R"("group_meta":{})");
  ASSERT_NE(meta, std::string::npos);
  // 15 is the length of "group_meta":{} with its quotes: 12 for the key, one for the colon, two
  // for the braces. The text put in ends with two braces, one for the entry and one for the whole
  // map.
  state.replace(meta, 15, R"("group_meta":{")" + id +
                              R"(":{"name":"Vorab","description":"","is_direct":false,"avatar_color":"#123","updated_at_ms":3}})");
  auto b = VezClient::from_state_json(state);
  // Metadata without a group does not make the group known.
  expect_message([&] { (void)b.set_group_metadata(id, LocalGroupMeta{}); }, "Group not found: " + id);
  const GroupSummary joined = b.join_from_welcome(added.welcome_b64);
  // The entry that was there wins over the provisional name and colour a join would otherwise set.
  EXPECT_EQ(joined.name, "Vorab");
  EXPECT_EQ(joined.avatar_color, "#123");

  const std::string second = a.create_group("Zwei", "", false, "#000").group_id;
  // The package has served for one join already. Being a last resort, it is kept and works for a
  // second group.
  EXPECT_EQ(b.join_from_welcome(add_now(a, second, last_resort, 1).welcome_b64).group_id, second);
}

TEST(Groups, WelcomeInboxRefusesReplaysAndForeignItems) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  const std::string id = a.create_group("Team", "", false, "#000").group_id;
  // It has to be a last-resort package: its private half outlives the first join, so the welcome
  // could be opened again and the refusal must come from the group being held already.
  const Added added = add_now(a, id, b.generate_last_resort_key_package(), 1);
  (void)b.join_from_welcome(added.welcome_b64);
  const Changed rotated = rotate_now(a, id);
  (void)b.process_incoming(id, rotated.commit_b64);
  // The welcome to B's last-resort package, delivered again, would take B back an epoch.
  expect_message([&] { (void)b.join_from_welcome(added.welcome_b64); },
                 "MLS protocol error: StagedWelcome failed: welcome for a group already held");
  // Joining put B in epoch 1 and the rotation in epoch 2. The refused replay leaves it there.
  EXPECT_EQ(b.get_group(id).epoch, 2U);
  // A protocol message in the welcome inbox is refused from its header.
  expect_message([&] { (void)b.join_from_welcome(rotated.commit_b64); },
                 "MLS protocol error: expected MLS Welcome message");
}

// The notes chat is a chat of the user's own devices; nobody else can make one of theirs into it.
class SavedNotes : public ::testing::Test {
 protected:
  // `from` makes a group with `to`, and sends it metadata claiming to be the notes chat.
  event::Application claim_notes(VezClient& from, VezClient& to, bool is_direct) {
    // A new group for each call, so one test can claim several times with the same clients. The
    // claimant encrypts the claim without applying it to its own group.
    const std::string id = from.create_group("x", "", is_direct, "#06b6d4").group_id;
    (void)to.join_from_welcome(add_now(from, id, to.generate_key_packages(1).at(0), 1).welcome_b64);
    const payload::GroupMetadata claim{{.name = "Notizen",
                                        .description = "",
                                        .is_direct = is_direct,
                                        .avatar_color = "#06b6d4",
                                        .is_saved_notes = true,
                                        .updated_at_ms = 2}};
    return as<event::Application>(to.process_incoming(id, from.encrypt_payload(id, claim).ciphertext_b64));
  }
  // The inbox id is given in either case and the fingerprint on request, so both ways of
  // recognising a device can be tried.
  static OwnDevice device_of(const VezClient& client, bool with_fingerprint) {
    return {.inbox_id = client.identity().inbox_id,
            .safety_fingerprint = with_fingerprint ? std::optional(client.profile().safety_fingerprint) : std::nullopt};
  }

  VezClient alice = VezClient::create("Alice");
  // Created separately, so it has keys and an inbox id of its own; the shared name does not make
  // it Alice's device.
  VezClient laptop = VezClient::create("Alice");  // Alice's second device
  VezClient mallory = VezClient::create("Mallory");
};

TEST_F(SavedNotes, AStrangersClaimIsIgnored) {
  // The list holds a real device of Alice's, so the claim fails because Mallory is not on it and
  // not because the list is empty.
  alice.set_own_devices({device_of(laptop, true)});
  for (const bool is_direct : {true, false}) {
    SCOPED_TRACE(is_direct);
    const GroupSummary seen = claim_notes(mallory, alice, is_direct).group;
    EXPECT_FALSE(seen.is_saved_notes);
    // A direct chat is named after the other member, whatever name was sent. In a group the
    // claimed name is kept as ordinary text.
    EXPECT_EQ(seen.name, is_direct ? "Mallory" : "Notizen");
    EXPECT_FALSE(mallory.get_group(seen.group_id).is_saved_notes);  // not even at the claimant
  }
  for (const GroupSummary& group : alice.list_groups()) EXPECT_FALSE(group.is_saved_notes);
}

TEST_F(SavedNotes, OwnDevicesMakeTheNotesChat) {
  const struct {
    const char* name;
    // What the laptop is told before Alice makes the claim. The last case names a device, but not
    // the one that sends.
    std::vector<OwnDevice> told;
    bool notes;
  } cases[] = {
      {"not told", {}, false},
      {"by fingerprint", {device_of(alice, true)}, true},
      {"by inbox id", {device_of(alice, false)}, true},
      {"another device", {device_of(mallory, true)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the list of the previous case. If the lists added up, Alice would still be known in
    // the last case and her claim accepted.
    laptop.set_own_devices(c.told);
    const GroupSummary seen = claim_notes(alice, laptop, false).group;
    EXPECT_EQ(seen.is_saved_notes, c.notes);
    // Once the claim is accepted, the notes chat has a fixed name and the one sent is not shown.
    EXPECT_EQ(seen.name, c.notes ? "Gespeicherte Nachrichten" : "Notizen");
    EXPECT_EQ(laptop.get_group(seen.group_id), seen);
  }
}

// A vault that took a stranger's claim before the claim was checked: the chat stops being the
// notes chat as soon as the client is restored, and keeps its partner's name.
TEST_F(SavedNotes, AClaimStoredEarlierNoLongerHolds) {
  // The claim is turned down on arrival, so the state below first holds the honest entry, which is
  // then rewritten into what an accepted claim would have left.
  const std::string id = claim_notes(mallory, alice, true).group.group_id;
  std::string state = alice.export_state_json();
  // Start of the entry as the export writes it, key for key; the ASSERT stops the test if that
  // form changes. The keys after is_saved_notes are left as they are.
  const std::string honest = R"("name":"Mallory","description":"","is_direct":true,"avatar_color":"#06b6d4",)"
                             R"("avatar_data_url":null,"is_saved_notes":false)";
  const auto at = state.find(honest);
  ASSERT_NE(at, std::string::npos);
  state.replace(at, honest.size(),
                R"("name":"Gespeicherte Nachrichten","description":"","is_direct":true,"avatar_color":"#06b6d4",)"
                R"("avatar_data_url":null,"is_saved_notes":true)");
  // No own devices have been told to this client, so nobody can vouch for the notes chat and the
  // flag is dropped on import.
  auto restored = VezClient::from_state_json(state);
  const GroupSummary group = restored.get_group(id);
  EXPECT_FALSE(group.is_saved_notes);
  EXPECT_EQ(group.name, "Mallory");
}

// Names travel only inside the group: the newcomer learns the others' from the metadata, the others
// learn the newcomer's from what it tells; another member's word only fills a gap, so nobody
// renames anyone; what was told stays after a restore.
TEST(MemberNames, TravelInsideTheGroup) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  auto c = VezClient::create("Carol");
  const std::string id = a.create_group("Team", "", false, "#000").group_id;
  // Names in the order of the member list, which here is the order of joining.
  const auto names = [&](const VezClient& who) {
    std::vector<std::string> out;
    for (const auto& member : who.get_group(id).members) out.push_back(member.display_name);
    return out;
  };
  // What a member is called as long as no name for it has been told.
  const auto unnamed = [](const VezClient& who) { return "Kontakt " + who.identity().inbox_id.substr(0, 8); };

  const Added add_b = add_now(a, id, b.generate_key_packages(1).at(0), 1);
  (void)b.join_from_welcome(add_b.welcome_b64);
  (void)b.process_incoming(id, add_b.metadata_ciphertext_b64);
  EXPECT_EQ(names(b), (std::vector<std::string>{"Alice", "Bob"}));
  // Alice added Bob herself and still has no name for him, as his key package carries none.
  EXPECT_EQ(names(a), (std::vector<std::string>{"Alice", unnamed(b)}));
  (void)a.process_incoming(id, b.encrypt_payload(id, payload::MemberName{"  Bob  ", 2}).ciphertext_b64);
  // The name was sent with spaces around it and is stored without them.
  EXPECT_EQ(names(a), (std::vector<std::string>{"Alice", "Bob"}));

  const Added add_c = add_now(a, id, c.generate_key_packages(1).at(0), 3);
  (void)b.process_incoming(id, add_c.commit_b64);
  (void)c.join_from_welcome(add_c.welcome_b64);
  (void)c.process_incoming(id, add_c.metadata_ciphertext_b64);
  // Bob told his name to Alice and not to Carol. She has it from Alice's metadata.
  EXPECT_EQ(names(c), (std::vector<std::string>{"Alice", "Bob", "Carol"}));

  // Mallory names everyone in her metadata.
  RawMember mallory;
  // Mallory is let in because her id fits her key. What she says about the names of others is a
  // separate matter.
  const Added add_m = add_now(a, id, mallory.key_package("Mallory"), 4);
  for (VezClient* member : {&b, &c}) (void)member->process_incoming(id, add_m.commit_b64);
  auto raw = raw_join(mallory, add_m.welcome_b64);
  // Written by hand, since a client would fill in the names it knows. It calls both Alice and
  // Carol "Eve" and gives Mallory's own name as "Mal".
  const std::string claims = R"({"type":"group_metadata","name":"Team","description":"","is_direct":false,)"
                             R"("avatar_color":"#000","updated_at_ms":5,"member_names":[)"
                             R"({"inbox_id":")" +
                             a.identity().inbox_id +
                             R"(","display_name":"Eve"},)"
                             R"({"inbox_id":")" +
                             c.identity().inbox_id +
                             R"(","display_name":"Eve"},)"
                             R"({"inbox_id":")" +
                             derive_inbox_id(mallory.signer.public_key) + R"(","display_name":"Mal"}]})";
  // Padded and encrypted as a client's message would be, so the receivers get past decoding and
  // judge the names themselves.
  const std::string sent = base64_encode(raw.encrypt_application(padding::pad_to_bucket(as_bytes(claims))));
  for (VezClient* member : {&a, &c}) (void)member->process_incoming(id, sent);
  // Carol knows Alice's name and her own, so neither is replaced. Mallory's word about herself is
  // taken.
  EXPECT_EQ(names(c), (std::vector<std::string>{"Alice", "Bob", "Carol", "Mal"}));
  // Alice had only the placeholder for Carol, a gap that Mallory's claim may fill. Her own name
  // and Bob's stay.
  EXPECT_EQ(names(a), (std::vector<std::string>{"Alice", "Bob", "Eve", "Mal"}));  // C had told A nothing yet
  (void)a.process_incoming(id, c.encrypt_payload(id, payload::MemberName{"Carol", 6}).ciphertext_b64);
  // Carol's own word replaces what another member said about her.
  EXPECT_EQ(names(a), (std::vector<std::string>{"Alice", "Bob", "Carol", "Mal"}));

  const auto restored = VezClient::from_state_json(a.export_state_json());
  // The summaries contain the member names, so equality shows that the names told were stored with
  // the state.
  EXPECT_EQ(restored.get_group(id), a.get_group(id));
}

}  // namespace
}  // namespace vez_crypto_core::client
