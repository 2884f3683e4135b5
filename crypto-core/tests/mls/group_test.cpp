#include "mls/group.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "mls/mls_message.hpp"
#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::to_hex;

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// One client: its own store, signer and credential.
struct Client {
  std::string name;
  MemoryStorage storage;
  SignatureKeyPair signer = generate_signature_key_pair();
  std::optional<Group> group;

  explicit Client(std::string n) : name(std::move(n)) { store_signer(storage, signer); }

  KeyPackage key_package(bool last_resort = false) {
    auto bundle = build_key_package(signer, Credential::basic(text(name)), now(), last_resort);
    store_key_package(storage, bundle);
    return bundle.key_package;
  }
  void create(ByteView group_id) { group = Group::create(storage, group_id, Credential::basic(text(name)), signer); }
  void join(const Bytes& welcome) { group = Group::join(storage, welcome); }
  Group& g() { return *group; }
};

Bytes data_of(const ProcessResult& r) { return std::get<ApplicationMessage>(r).data; }

// The committer's side of a commit that the delivery service took at once.
template <class Out>
Out merged(Group& group, Out out) {
  group.merge_pending_commit();
  return out;
}

// Every member's view agrees: epoch, exporter and epoch authenticator.
void expect_in_sync(std::initializer_list<Client*> clients) {
  const Client& first = **clients.begin();
  for (const Client* c : clients) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->group->epoch(), first.group->epoch());
    EXPECT_EQ(to_hex(c->group->export_secret("test", text("ctx"), 32)),
              to_hex(first.group->export_secret("test", text("ctx"), 32)));
    EXPECT_EQ(to_hex(c->group->epoch_authenticator()), to_hex(first.group->epoch_authenticator()));
    EXPECT_EQ(c->group->members().size(), first.group->members().size());
  }
}

// Alice founds the group and adds Bob, then Carol.
void form_group(Client& alice, Client& bob, Client& carol, ByteView group_id) {
  alice.create(group_id);
  auto add_bob = merged(alice.g(), alice.g().add_member(bob.key_package()));
  ASSERT_TRUE(add_bob.welcome);
  bob.join(*add_bob.welcome);
  auto add_carol = merged(alice.g(), alice.g().add_member(carol.key_package()));
  EXPECT_TRUE(std::holds_alternative<CommitApplied>(bob.g().process(add_carol.commit)));
  carol.join(*add_carol.welcome);
}

class ThreeMembers : public ::testing::Test {
 protected:
  Client alice{"alice"}, bob{"bob"}, carol{"carol"};
  Bytes group_id = random_bytes(32);

  void SetUp() override { form_group(alice, bob, carol, group_id); }
};

TEST_F(ThreeMembers, JoinedMembersShareTheEpochAndEverySenderReachesEveryone) {
  expect_in_sync({&alice, &bob, &carol});
  EXPECT_EQ(alice.g().epoch(), 2u);
  auto members = carol.g().members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].identity, text("alice"));
  EXPECT_EQ(members[1].identity, text("bob"));
  EXPECT_EQ(members[2].identity, text("carol"));
  EXPECT_EQ(carol.g().own_leaf(), LeafIndex(2));

  for (Client* from : {&alice, &bob, &carol}) {
    auto message = from->g().encrypt_application(text("hi from " + from->name));
    for (Client* to : {&alice, &bob, &carol}) {
      SCOPED_TRACE(from->name + " -> " + to->name);
      auto result = to->g().process(message);
      if (to == from) {
        EXPECT_TRUE(std::holds_alternative<OwnEcho>(result));
      } else {
        EXPECT_EQ(data_of(result), text("hi from " + from->name));
        EXPECT_EQ(std::get<ApplicationMessage>(result).sender, from->g().own_leaf());
      }
    }
  }
}

TEST_F(ThreeMembers, OutOfOrderWithinToleranceReplayAndOldEpochs) {
  std::vector<Bytes> sent;
  for (int i = 0; i < 7; ++i) sent.push_back(bob.g().encrypt_application(text("m" + std::to_string(i))));
  // Newest first, then older ones: 6 is the newest, 1..5 lie within the tolerance of 5, 0 not.
  EXPECT_EQ(data_of(alice.g().process(sent[6])), text("m6"));
  for (int i : {3, 1, 5, 2, 4}) EXPECT_EQ(data_of(alice.g().process(sent[i])), text("m" + std::to_string(i)));
  EXPECT_THROW(alice.g().process(sent[0]), CryptoCoreError);
  // A replay is refused and changes nothing.
  EXPECT_THROW(alice.g().process(sent[6]), CryptoCoreError);
  EXPECT_EQ(data_of(carol.g().process(sent[0])), text("m0"));

  auto before_commit = carol.g().encrypt_application(text("late"));
  auto update = merged(bob.g(), bob.g().self_update());
  EXPECT_TRUE(std::holds_alternative<CommitApplied>(alice.g().process(update)));
  EXPECT_TRUE(std::holds_alternative<CommitApplied>(carol.g().process(update)));
  expect_in_sync({&alice, &bob, &carol});
  // No past epochs are kept: a message of the previous epoch is refused, as is the commit again.
  EXPECT_THROW(alice.g().process(before_commit), CryptoCoreError);
  EXPECT_THROW(alice.g().process(update), CryptoCoreError);
  // Own commit delivered back is recognised.
  EXPECT_TRUE(std::holds_alternative<OwnEcho>(bob.g().process(update)));
}

TEST_F(ThreeMembers, RemovalIsDetectedAndTheRestCarriesOn) {
  const auto old_exporter = to_hex(alice.g().export_secret("x", {}, 32));
  auto remove = merged(alice.g(), alice.g().remove_member(bob.g().own_leaf()));
  auto seen_by_bob = bob.g().process(remove);
  ASSERT_TRUE(std::holds_alternative<CommitApplied>(seen_by_bob));
  EXPECT_TRUE(std::get<CommitApplied>(seen_by_bob).removed_self);
  EXPECT_TRUE(bob.g().removed());
  EXPECT_THROW(bob.g().export_secret("x", {}, 32), CryptoCoreError);
  EXPECT_THROW(bob.g().encrypt_application(text("still here?")), CryptoCoreError);

  auto seen_by_carol = carol.g().process(remove);
  EXPECT_FALSE(std::get<CommitApplied>(seen_by_carol).removed_self);
  expect_in_sync({&alice, &carol});
  EXPECT_NE(to_hex(alice.g().export_secret("x", {}, 32)), old_exporter);
  EXPECT_EQ(alice.g().members().size(), 2u);
  EXPECT_EQ(data_of(alice.g().process(carol.g().encrypt_application(text("just us")))), text("just us"));

  // Bob can rejoin with a fresh key package; the removed leaf is reused.
  auto again = merged(carol.g(), carol.g().add_member(bob.key_package()));
  alice.g().process(again.commit);
  bob.join(*again.welcome);
  EXPECT_EQ(bob.g().own_leaf(), LeafIndex(1));
  expect_in_sync({&alice, &bob, &carol});
}

TEST_F(ThreeMembers, DumpAndRestoreMidEpochKeepsRatchetPositions) {
  auto first = alice.g().encrypt_application(text("one"));
  EXPECT_EQ(data_of(bob.g().process(first)), text("one"));
  auto pending = alice.g().encrypt_application(text("two"));

  // Bob's store is dumped and loaded into a fresh one, as the client does with its vault.
  MemoryStorage restored;
  for (const auto& entry : bob.storage.entries()) restored.put(entry.key, entry.value);
  auto bob_again = Group::load(restored, group_id);
  ASSERT_TRUE(bob_again);
  EXPECT_EQ(bob_again->epoch(), bob.g().epoch());
  EXPECT_EQ(to_hex(bob_again->epoch_authenticator()), to_hex(bob.g().epoch_authenticator()));
  EXPECT_THROW(bob_again->process(first), CryptoCoreError);  // already consumed before the dump
  EXPECT_EQ(data_of(bob_again->process(pending)), text("two"));

  // The restored member keeps sending where it stopped and follows commits.
  auto from_restored = bob_again->encrypt_application(text("three"));
  EXPECT_EQ(data_of(carol.g().process(from_restored)), text("three"));
  auto update = merged(*bob_again, bob_again->self_update());
  alice.g().process(update);
  carol.g().process(update);
  EXPECT_EQ(to_hex(bob_again->epoch_authenticator()), to_hex(alice.g().epoch_authenticator()));
  EXPECT_FALSE(Group::load(restored, random_bytes(32)));
}

// A proposal from `sender`, framed the way any RFC 9420 peer would, from a copy of its stored state.
Bytes proposal_from(Client& sender, Proposal proposal, WireFormat format) {
  auto state = tls::decode<GroupState>(*sender.storage.get(group_storage_key(sender.g().group_id())));
  AuthenticatedContent content{
      format,
      FramedContent{
          state.context.group_id, state.context.epoch, Sender::member(sender.g().own_leaf()), {}, std::move(proposal)},
      {}};
  content.sign(sender.signer.seed, &state.context);
  if (format == WireFormat::public_message) {
    return tls::encode(MlsMessage{protect_public(content, state.secrets.membership_key, state.context)});
  }
  return tls::encode(MlsMessage{protect_private(content, state.secret_tree, state.secrets.sender_data_secret)});
}

TEST_F(ThreeMembers, ProposalsAreQueuedAndCommittedByReference) {
  // Groups take handshake messages as PrivateMessages only.
  EXPECT_THROW(alice.g().process(proposal_from(carol, Proposal{Remove{1}}, WireFormat::public_message)),
               CryptoCoreError);
  auto proposal = proposal_from(carol, Proposal{Remove{1}}, WireFormat::private_message);
  EXPECT_TRUE(std::holds_alternative<ProposalStored>(alice.g().process(proposal)));
  EXPECT_TRUE(std::holds_alternative<ProposalStored>(bob.g().process(proposal)));
  // Alice's next commit (a self-update) covers the queued remove. (Carol built her proposal
  // outside the group, so her own queue lacks it and she cannot follow this commit.)
  auto commit = merged(alice.g(), alice.g().self_update());
  EXPECT_TRUE(std::get<CommitApplied>(bob.g().process(commit)).removed_self);
  EXPECT_THROW(carol.g().process(commit), CryptoCoreError);
  EXPECT_EQ(alice.g().members().size(), 2u);
}

TEST_F(ThreeMembers, QueuedProposalThatCannotBeCommittedIsLeftOut) {
  // Bob proposes removing Alice; Alice's own commit cannot include that and goes without it.
  auto proposal = proposal_from(bob, Proposal{Remove{0}}, WireFormat::private_message);
  alice.g().process(proposal);
  carol.g().process(proposal);
  auto commit = merged(alice.g(), alice.g().add_member(Client("dave").key_package())).commit;
  EXPECT_FALSE(std::get<CommitApplied>(carol.g().process(commit)).removed_self);
  EXPECT_EQ(carol.g().members().size(), 4u);
  expect_in_sync({&alice, &carol});
}

// The message of the refusal `step` throws, or empty when it does not throw.
template <class F>
std::string refusal(F&& step) {
  try {
    step();
  } catch (const CryptoCoreError& e) {
    return e.what();
  }
  return {};
}

// Rewrites a member's stored state so that its own leaf names another identity, as a member set
// on changing its identity would, and reloads its group from there.
void forge_own_credential(Client& member, std::string_view identity) {
  const Bytes id = member.g().group_id();
  const auto key = group_storage_key(id);
  auto state = tls::decode<GroupState>(*member.storage.get(key));
  LeafNode leaf = *state.tree.leaf(member.g().own_leaf());
  leaf.credential = Credential::basic(text(identity));
  state.tree.set_leaf(member.g().own_leaf(), std::move(leaf));
  member.storage.put(key, tls::encode(state));
  member.group = Group::load(member.storage, id);
}

// A PrivateMessage by `author` whose sender data names `claimed`: every member can write one.
Bytes claiming_sender(Client& author, LeafIndex claimed, Bytes data) {
  auto state = tls::decode<GroupState>(*author.storage.get(group_storage_key(author.g().group_id())));
  AuthenticatedContent content{
      WireFormat::private_message,
      FramedContent{state.context.group_id, state.context.epoch, Sender::member(claimed), {}, std::move(data)},
      {}};
  content.sign(author.signer.seed, &state.context);
  return tls::encode(MlsMessage{protect_private(content, state.secret_tree, state.secrets.sender_data_secret)});
}

TEST(GroupProposals, ContextExtensionsAndResumptionPsksAreCommittedOnlyWhenValid) {
  const auto extensions = [](std::uint16_t type, Bytes data) {
    return Proposal{GroupContextExtensions{ExtensionList{{Extension{type, std::move(data)}}}}};
  };
  const auto requiring = [&](std::uint16_t extension) {
    return extensions(extension_type::kRequiredCapabilities, tls::encode(RequiredCapabilities{{extension}, {}, {}}));
  };
  // Relative to the current epoch; the group has gone through more epochs than are kept.
  const auto resumption = [](const Bytes& group_id, std::int64_t epoch_offset, std::uint64_t current,
                             ResumptionPskUsage usage = ResumptionPskUsage::application,
                             std::size_t nonce_size = kHashSize) {
    PreSharedKeyID id{.psktype = PskType::resumption,
                      .usage = usage,
                      .psk_group_id = group_id,
                      .psk_epoch = static_cast<std::uint64_t>(static_cast<std::int64_t>(current) + epoch_offset),
                      .psk_nonce = random_bytes(nonce_size)};
    return Proposal{PreSharedKey{std::move(id)}};
  };
  const auto kept = static_cast<std::int64_t>(kResumptionEpochsKept);
  struct Case {
    const char* name;
    std::function<Proposal(const Bytes& group_id, std::uint64_t epoch)> proposal;
    bool committed;
  };
  const std::vector<Case> cases = {
      {"default extension in the context",
       [&](auto&, auto) { return extensions(extension_type::kApplicationId, text("app")); }, true},
      {"required capabilities every member meets",
       [&](auto&, auto) { return requiring(extension_type::kExternalSenders); }, true},
      {"required capabilities no member meets", [&](auto&, auto) { return requiring(0xff00); }, false},
      {"extension no member supports", [&](auto&, auto) { return extensions(0xff00, {}); }, false},
      {"this epoch's resumption PSK", [&](auto& id, auto epoch) { return resumption(id, 0, epoch); }, true},
      {"oldest kept resumption PSK", [&](auto& id, auto epoch) { return resumption(id, 1 - kept, epoch); }, true},
      {"resumption PSK no longer kept", [&](auto& id, auto epoch) { return resumption(id, -kept, epoch); }, false},
      {"resumption PSK of an epoch to come", [&](auto& id, auto epoch) { return resumption(id, 1, epoch); }, false},
      {"branch resumption outside a branch",
       [&](auto& id, auto epoch) { return resumption(id, 0, epoch, ResumptionPskUsage::branch); }, false},
      {"nonce of the wrong size",
       [&](auto& id, auto epoch) { return resumption(id, 0, epoch, ResumptionPskUsage::application, 16); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client alice{"alice"}, bob{"bob"}, carol{"carol"};
    form_group(alice, bob, carol, random_bytes(32));
    for (std::int64_t i = 0; i < kept; ++i) {
      const auto update = merged(alice.g(), alice.g().self_update());
      bob.g().process(update);
      carol.g().process(update);
    }
    // Carol proposes to Alice and Bob only: Carol's own view lacks the proposal, so she can
    // follow Alice's next commit exactly when it was left out.
    const auto proposal =
        proposal_from(carol, c.proposal(alice.g().group_id(), alice.g().epoch()), WireFormat::private_message);
    ASSERT_TRUE(std::holds_alternative<ProposalStored>(alice.g().process(proposal)));
    ASSERT_TRUE(std::holds_alternative<ProposalStored>(bob.g().process(proposal)));
    const auto commit = merged(alice.g(), alice.g().self_update());
    EXPECT_TRUE(std::holds_alternative<CommitApplied>(bob.g().process(commit)));
    EXPECT_EQ(refusal([&] { carol.g().process(commit); }).empty(), !c.committed);
    expect_in_sync({&alice, &bob});
  }
}

TEST_F(ThreeMembers, WelcomeUnderTheIdOfAHeldGroupCannotTakeItOver) {
  // Eve founds her own group under this group's id and invites Bob into it.
  Client eve{"eve"};
  eve.create(group_id);
  auto takeover = merged(eve.g(), eve.g().add_member(bob.key_package()));
  const auto epoch = bob.g().epoch();
  EXPECT_THAT(refusal([&] { bob.join(*takeover.welcome); }), ::testing::HasSubstr("welcome for a group already held"));
  EXPECT_EQ(Group::load(bob.storage, group_id)->epoch(), epoch);
  EXPECT_EQ(data_of(bob.g().process(alice.g().encrypt_application(text("still ours")))), text("still ours"));
}

TEST_F(ThreeMembers, CommitPathCannotChangeTheCommittersIdentity) {
  forge_own_credential(bob, "mallory");
  auto commit = merged(bob.g(), bob.g().self_update());
  EXPECT_THAT(refusal([&] { alice.g().process(commit); }), ::testing::HasSubstr("credential"));
  EXPECT_EQ(alice.g().members()[1].identity, text("bob"));
}

TEST_F(ThreeMembers, RemovalIsActedOnOnlyAfterItsPathIsValidated) {
  forge_own_credential(alice, "mallory");
  auto remove = merged(alice.g(), alice.g().remove_member(bob.g().own_leaf()));
  EXPECT_THROW(bob.g().process(remove), CryptoCoreError);
  EXPECT_FALSE(bob.g().removed());
}

TEST_F(ThreeMembers, OnlyWhatWeSentCountsAsOurOwnEcho) {
  // Carol writes Alice's leaf into the sender data: Alice must not take it for her own message.
  auto forged = claiming_sender(carol, alice.g().own_leaf(), text("not from alice"));
  EXPECT_THAT(refusal([&] { alice.g().process(forged); }), ::testing::HasSubstr("not sent by us"));
  EXPECT_THROW(bob.g().process(forged), CryptoCoreError);
  auto sent = alice.g().encrypt_application(text("mine"));
  EXPECT_TRUE(std::holds_alternative<OwnEcho>(alice.g().process(sent)));

  // A restore from the store still knows it, and the forgery still is not ours.
  alice.group = Group::load(alice.storage, group_id);
  EXPECT_TRUE(std::holds_alternative<OwnEcho>(alice.g().process(sent)));
  EXPECT_THAT(refusal([&] { alice.g().process(forged); }), ::testing::HasSubstr("not sent by us"));
  // Once the epoch has moved on, a message of the one before is refused, after a restore too.
  ASSERT_TRUE(std::holds_alternative<CommitApplied>(alice.g().process(merged(bob.g(), bob.g().self_update()))));
  alice.group = Group::load(alice.storage, group_id);
  EXPECT_THAT(refusal([&] { alice.g().process(sent); }), ::testing::HasSubstr("another epoch"));
}

TEST(GroupRefusals, ForeignWireFormatsAndTamperedCommits) {
  Client alice{"alice"}, bob{"bob"}, eve{"eve"};
  auto group_id = random_bytes(32);
  alice.create(group_id);
  auto add = merged(alice.g(), alice.g().add_member(bob.key_package()));
  bob.join(*add.welcome);

  EXPECT_THROW(bob.g().process(*add.welcome), CryptoCoreError);  // not a protocol message
  EXPECT_THROW(bob.g().process(Bytes{0, 1, 0, 2}), CryptoCoreError);
  // A welcome is no use to a client without the key package.
  EXPECT_THROW(Group::join(eve.storage, *add.welcome), CryptoCoreError);
  // A one-time key package is consumed by the join.
  EXPECT_THROW(Group::join(bob.storage, *add.welcome), CryptoCoreError);

  auto commit = merged(alice.g(), alice.g().self_update());
  auto tampered = commit;
  tampered[tampered.size() - 5] ^= 1;
  EXPECT_THROW(bob.g().process(tampered), CryptoCoreError);
  const auto epoch = bob.g().epoch();
  EXPECT_TRUE(std::holds_alternative<CommitApplied>(bob.g().process(commit)));
  EXPECT_EQ(bob.g().epoch(), epoch + 1);
}

TEST(GroupJoin, OldWelcomeToALastResortPackageCannotRollBack) {
  Client alice{"alice"}, bob{"bob"};
  auto kp = bob.key_package(true);
  alice.create(random_bytes(32));
  auto add = merged(alice.g(), alice.g().add_member(kp));
  bob.join(*add.welcome);
  bob.g().process(merged(alice.g(), alice.g().self_update()));
  EXPECT_THAT(refusal([&] { bob.join(*add.welcome); }), ::testing::HasSubstr("welcome for a group already held"));
  EXPECT_EQ(bob.g().epoch(), 2u);

  // Removed from the group, Bob still cannot be taken back to an epoch he held before.
  bob.g().process(merged(alice.g(), alice.g().remove_member(bob.g().own_leaf())));
  ASSERT_TRUE(bob.g().removed());
  EXPECT_THAT(refusal([&] { bob.join(*add.welcome); }), ::testing::HasSubstr("not later than the one last held"));
  // A new invitation, of a later epoch, is accepted.
  auto again = merged(alice.g(), alice.g().add_member(kp));
  bob.join(*again.welcome);
  expect_in_sync({&alice, &bob});
}

TEST(GroupJoin, LastResortKeyPackageServesSeveralWelcomes) {
  Client alice{"alice"}, bob{"bob"};
  auto kp = bob.key_package(true);
  for (int i = 0; i < 2; ++i) {
    alice.create(random_bytes(32));
    auto add = merged(alice.g(), alice.g().add_member(kp));
    bob.join(*add.welcome);
    expect_in_sync({&alice, &bob});
  }
}

}  // namespace
}  // namespace vez_crypto_core::mls
