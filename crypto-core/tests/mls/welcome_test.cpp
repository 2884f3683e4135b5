// Joining: the welcome vectors step by step, and the passive-client scenarios (join from a
// welcome, then follow every commit) through the group layer.

#include <gtest/gtest.h>

#include "mls/group.hpp"
#include "mls/mls_message.hpp"
#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

// Decodes a hex-encoded MLS message and takes its body as T. `std::get` throws if the message
// holds another type, so a wrong entry ends the test instead of being misread. The body is
// returned by value because the decoded message is a temporary.
template <class T>
T body_of(const nlohmann::json& hex) {
  return std::get<T>(tls::decode<MlsMessage>(from_hex(hex)).body);
}

// The entry of the welcome addressed to this key package, if any.
const EncryptedGroupSecrets* entry_for(const Welcome& welcome, const KeyPackage& key_package) {
  // The reference is a hash of the package, so it is computed once before the loop. The pointer
  // returned points into `welcome`, which the caller must keep alive; null means that no entry is
  // addressed to this package.
  const auto ref = key_package.ref();
  for (const auto& entry : welcome.secrets) {
    if (entry.new_member == ref) return &entry;
  }
  return nullptr;
}

TEST(WelcomeVectors, GroupSecretsGroupInfoAndConfirmationTag) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "welcome.json");
  const int ran = testing::for_each_entry_of_suite(vectors, kCipherSuite, [&](const nlohmann::json& v) {
    const auto key_package = body_of<KeyPackage>(v["key_package"]);
    const auto welcome = body_of<Welcome>(v["welcome"]);
    const auto* entry = entry_for(welcome, key_package);
    // Returns from the lambda only. The entry still counts in `ran`, and the failure is recorded
    // by the test.
    ASSERT_NE(entry, nullptr);
    auto secrets =
        open_group_secrets(from_hex(v["init_priv"]), key_package.init_key, *entry, welcome.encrypted_group_info);
    // Each step needs the one before: the joiner secret gives the welcome secret, which decrypts
    // the group info, whose context then feeds the key schedule. The welcome secret has to be
    // derived before the joiner secret is moved away below.
    auto info = tls::decode<GroupInfo>(
        open_group_info(derive_welcome_secret(secrets.joiner_secret, {}), welcome.encrypted_group_info));
    EXPECT_TRUE(info.verify(from_hex(v["signer_pub"])));
    auto schedule = run_key_schedule(std::move(secrets.joiner_secret), {}, info.group_context);
    // A matching tag shows that the joiner secret and the group context together lead to the same
    // epoch keys the sender had.
    EXPECT_TRUE(confirmation_tag_valid(schedule.keys.secrets.confirmation_key,
                                       info.group_context.confirmed_transcript_hash, info.confirmation_tag));
  });
  EXPECT_EQ(ran, 1);
}

// ---- passive clients ----

void run_passive_client(const nlohmann::json& v) {
  // Declared before the group that is joined on it, so it is destroyed after the group.
  MemoryStorage storage;
  const auto key_package = body_of<KeyPackage>(v["key_package"]);
  auto signer = signature_key_pair_from_seed(from_hex(v["signature_priv"]));
  // The signing key is stored under its own key pair, so it must match the one in the leaf; a
  // mismatch here would otherwise surface later as an unclear join failure.
  ASSERT_EQ(signer.public_key, key_package.leaf_node.signature_key);
  store_signer(storage, signer);
  // The vectors give only the private halves; the public halves come from the key package itself.
  // The signer, this bundle and the external PSKs must all be in storage before `Group::join`
  // looks for them.
  KeyPackageBundle bundle{
      key_package, HpkeKeyPair{SecureBytes(from_hex(v["init_priv"])), key_package.init_key},
      HpkeKeyPair{SecureBytes(from_hex(v["encryption_priv"])), key_package.leaf_node.encryption_key}};
  store_key_package(storage, bundle);
  for (const auto& psk : v["external_psks"]) store_external_psk(storage, from_hex(psk["psk_id"]), from_hex(psk["psk"]));

  std::optional<RatchetTree> tree;
  // When the vector has null here, `tree` stays empty and the join has to find the tree in the
  // group info inside the welcome.
  if (!v["ratchet_tree"].is_null()) tree = tls::decode<RatchetTree>(from_hex(v["ratchet_tree"]));
  auto group = Group::join(storage, from_hex(v["welcome"]), GroupOptions{.accept_public_handshake = true}, tree);
  // The authenticator is derived from the epoch's key schedule, so equality shows that this client
  // reached the same epoch secrets as the other members.
  EXPECT_EQ(to_hex(group.epoch_authenticator()), v["initial_epoch_authenticator"]);

  std::size_t n = 0;
  for (const auto& epoch : v["epochs"]) {
    SCOPED_TRACE("epoch entry " + std::to_string(n++));
    // Proposals go in before the commit because a commit may refer to them by hash alone, and the
    // group must already hold them to apply it.
    for (const auto& proposal : epoch["proposals"]) {
      EXPECT_TRUE(std::holds_alternative<ProposalStored>(group.process(from_hex(proposal))));
    }
    auto result = group.process(from_hex(epoch["commit"]));
    // Asserted because later epochs build on this one; going on after a commit that was not
    // applied would only produce follow-on errors.
    ASSERT_TRUE(std::holds_alternative<CommitApplied>(result));
    EXPECT_EQ(to_hex(group.epoch_authenticator()), epoch["epoch_authenticator"]);
  }
}

void run_passive_client_file(const nlohmann::json& vectors, const char* file) {
  int ran = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    if (v["cipher_suite"] != kCipherSuite) continue;
    // Uses the position in the file, not the count of entries run, so a failing entry can be
    // looked up directly.
    SCOPED_TRACE(std::string(file) + " entry " + std::to_string(i));
    ++ran;
    // An exception from one entry becomes a recorded failure, and the remaining entries still run.
    // Entries that fail this way are included in `ran`.
    try {
      run_passive_client(v);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  const std::string summary = std::string(file) + ": " + std::to_string(ran) + " suite-3 entries ran";
  std::cout << summary << "\n";
  ::testing::Test::RecordProperty("summary", summary);
  // A file in which no entry matched the suite would otherwise pass without testing anything.
  EXPECT_GT(ran, 0);
}

TEST(PassiveClientVectors, Welcome) {
  // The macro returns from the enclosing function when the file is absent, so it stands in the
  // test body; the file name is passed on only as a label for messages.
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "passive-client-welcome.json");
  run_passive_client_file(vectors, "passive-client-welcome.json");
}

TEST(PassiveClientVectors, HandlingCommit) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "passive-client-handling-commit.json");
  run_passive_client_file(vectors, "passive-client-handling-commit.json");
}

TEST(PassiveClientVectors, Random) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "passive-client-random.json");
  // Its entries use cipher suite 1 (AES-128-GCM), which these groups do not speak.
  const auto suite3 =
      std::count_if(vectors.begin(), vectors.end(), [](const auto& v) { return v["cipher_suite"] == kCipherSuite; });
  // Needed before the call below, which treats zero matching entries as a failure. Should the file
  // gain suite-3 entries, they run without a change here.
  if (suite3 == 0) GTEST_SKIP() << "passive-client-random.json has no cipher suite 3 entries";
  run_passive_client_file(vectors, "passive-client-random.json");
}

}  // namespace
}  // namespace vez_crypto_core::mls
