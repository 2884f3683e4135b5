// Inbox squatting: a first comer cannot keep an inbox from the identity whose key it derives from.

#include <sodium.h>

#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

std::string base64(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts a terminating NUL, which pop_back removes below: 32 key bytes need
  // 45, leaving 44 characters.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// An identity as the messenger derives it: an Ed25519 key and the inbox id taken from it.
struct Identity {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::string inbox_id;

  Identity() {
    // sodium_init returns 1 when the library is already set up, so every Identity may call it and
    // only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(public_key.data(), secret_key.data());
    // The id is the hash of this label followed by the raw key bytes, so it cannot be chosen
    // freely: another key gives another id.
    std::string input = "vez-inbox-id-v2";
    input.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(input.data()), input.size());
    // Only the first 20 digest bytes are used, 40 hex digits, plus one place for the NUL that
    // sodium_bin2hex writes and pop_back drops.
    inbox_id.resize(41);
    sodium_bin2hex(inbox_id.data(), inbox_id.size(), digest.data(), 20);
    inbox_id.pop_back();
  }

  // The proof that this identity binds `inbox` to `token`.
  [[nodiscard]] json proof(const std::string& token, const std::string& inbox) const {
    // Label, inbox and token are joined without separators, in this order. A signature therefore
    // holds for one inbox and one token, which the refusals below rely on.
    const std::string message = "vez-inbox-binding-v1" + inbox + token;
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key.data());
    return {{"public_key", base64(public_key.data(), public_key.size())},
            {"signature", base64(signature.data(), signature.size())}};
  }
  // The usual case, an identity signing for its own inbox. The longer form lets a stranger sign
  // for an inbox that is not its own.
  [[nodiscard]] json proof(const std::string& token) const { return proof(token, inbox_id); }
};

class BindingTest : public RelayTest {
 protected:
  // A fresh random key pair for each test, so no test meets an inbox id that another has bound.
  Identity owner;
  const std::string owner_token = std::string(64, 'o');
  const std::string squatter_token = std::string(64, 's');
};

TEST_F(BindingTest, TheProvenOwnerTakesTheInboxFromASquatter) {
  // Without a proof the first publisher is accepted, and its token then holds the inbox.
  ASSERT_EQ(api.publish_key_packages(owner.inbox_id, squatter_token, {"fake"}, "fake-lr").status, 200);

  const HttpReply taken =
      api.publish_key_packages(owner.inbox_id, owner_token, {"kp1"}, "lr", owner.proof(owner_token));
  ASSERT_EQ(taken.status, 200) << taken.body;
  // One, not two: the squatter's "fake" went with its binding, and "lr" is not part of the count.
  EXPECT_EQ(taken.json()["stored"], 1);
  // Nobody is handed the squatter's packages any more, and its token is worth nothing.
  EXPECT_EQ(api.claim_key_package(owner.inbox_id).json()["key_package"], "kp1");
  // With "kp1" claimed, the fourth argument of the upload is handed out; "fake-lr" here would mean
  // that the squatter's had survived.
  EXPECT_EQ(api.claim_key_package(owner.inbox_id).json()["key_package"], "lr");
  EXPECT_EQ(api.count_key_packages(owner.inbox_id, squatter_token).status, 403);
  EXPECT_EQ(api.fetch_welcomes(owner.inbox_id, squatter_token).status, 403);
  EXPECT_EQ(api.publish_key_packages(owner.inbox_id, squatter_token, {"again"}).status, 403);
}

TEST_F(BindingTest, AProvenBindingResistsEveryOtherPublisher) {
  ASSERT_EQ(
      api.publish_key_packages(owner.inbox_id, owner_token, {"kp"}, std::nullopt, owner.proof(owner_token)).status,
      200);
  const Identity stranger;
  json forged = owner.proof(owner_token);
  // The stranger signs the right inbox and token, so the signer is the only thing wrong with this
  // proof.
  forged["signature"] = stranger.proof(squatter_token, owner.inbox_id)["signature"];
  json truncated = owner.proof(squatter_token);
  // "AAAA" is valid base64 but decodes to 3 bytes instead of 32. The signature beside it is a
  // genuine one for the squatter's token, which leaves the key as the only fault.
  truncated["public_key"] = "AAAA";
  const struct {
    const char* name;
    json proof;
  } cases[] = {
      {"no proof", nullptr},
      {"the stranger's own key", stranger.proof(squatter_token, owner.inbox_id)},
      {"the owner's key, another signer", forged},
      {"the owner's proof of another token", owner.proof(owner_token)},
      {"a key of the wrong length", truncated},
      {"not an object", "proof"},
  };
  // Each case uploads with the squatter's token, so even the owner's genuine proof must fail here:
  // it was signed for owner_token.
  for (const auto& c : cases) {
    const HttpReply reply = api.publish_key_packages(owner.inbox_id, squatter_token, {"evil"}, "evil", c.proof);
    EXPECT_EQ(reply.status, 403) << c.name;
    EXPECT_FALSE(reply.body.empty()) << c.name;
  }
  // No "evil" upload left a trace. The first claim gives the owner's package, and the second finds
  // nothing, since the owner published no fourth argument to fall back on.
  EXPECT_EQ(api.claim_key_package(owner.inbox_id).json()["key_package"], "kp");
  EXPECT_EQ(api.claim_key_package(owner.inbox_id).status, 410);
}

TEST_F(BindingTest, AnUnprovenBindingIsUpgradedByItsOwnToken) {
  ASSERT_EQ(api.publish_key_packages(owner.inbox_id, owner_token, {"kp1"}).status, 200);
  const HttpReply upgraded =
      api.publish_key_packages(owner.inbox_id, owner_token, {"kp2"}, std::nullopt, owner.proof(owner_token));
  ASSERT_EQ(upgraded.status, 200);
  // Both "kp1" and "kp2" count: proving a binding with the token it already has keeps its
  // packages, while a takeover by another token drops them.
  EXPECT_EQ(upgraded.json()["stored"], 2);
  // The owner's own later uploads without a proof still count.
  EXPECT_EQ(api.publish_key_packages(owner.inbox_id, owner_token, {"kp3"}).json()["stored"], 3);
  // Now proven, a later squatter cannot take it, even with a proof for some other inbox.
  const Identity stranger;
  // This proof is valid in itself, but for the stranger's own inbox id, so it must not open the
  // owner's.
  EXPECT_EQ(
      api.publish_key_packages(owner.inbox_id, squatter_token, {"x"}, std::nullopt, stranger.proof(squatter_token))
          .status,
      403);
}

TEST(RequireProofTest, KeyPackagesComeOnlyWithAProof) {
  // The flag changes the whole relay, so this test starts a process of its own instead of using
  // the shared fixture.
  RelayProcess relay({"--require-proof"});
  RelayClient api(relay.port());
  const Identity owner;
  const std::string token(64, 't');
  const HttpReply refused = api.publish_key_packages(owner.inbox_id, token, {"kp"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "binding proof required");
  // 404 rather than 403 shows that the refused upload did not bind the inbox on its way out.
  EXPECT_EQ(api.count_key_packages(owner.inbox_id, token).status, 404);
  EXPECT_EQ(api.publish_key_packages(owner.inbox_id, token, {"kp"}, std::nullopt, owner.proof(token)).status, 200);
  // The proof is needed on every upload in this mode. Without the flag, a proven owner may leave
  // it out later, as "kp3" does above.
  EXPECT_EQ(api.publish_key_packages(owner.inbox_id, token, {"kp"}).status, 403);
}

}  // namespace
}  // namespace kz::relay::test
