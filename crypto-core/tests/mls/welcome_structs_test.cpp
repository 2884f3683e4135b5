/*
 * Builds a welcome entry and a group info by hand, sends each through encoding and decoding, and
 * checks that the decoded copy still opens or verifies. The first test seals group secrets to one
 * key package and opens them with its init key, then with the wrong context and the wrong key. The
 * second signs a group info that carries its own ratchet tree and changes it afterwards. No group
 * is created; only the structures and their sealing and signing are exercised.
 */
#include <gtest/gtest.h>

#include "mls/key_package.hpp"
#include "mls/welcome.hpp"
#include "vectors.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

Credential credential_of(std::string_view name) {
  return Credential::basic({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
}

TEST(WelcomeStructs, GroupSecretsReachOnlyTheAddressedPackage) {
  const auto signer = generate_signature_key_pair();
  const auto joiner = build_key_package(signer, credential_of("carol"), kNow, false);
  // Same signer and same name as `joiner`, so the two packages differ only in what is generated
  // for each. Their references must still differ, or a joiner could pick the wrong entry.
  const auto other = build_key_package(signer, credential_of("carol"), kNow, false);
  const Bytes encrypted_group_info{1, 2, 3, 4};

  GroupSecrets secrets{SecureBytes(Bytes(32, 7)), PathSecret{SecureBytes(Bytes(32, 8))}, {}};
  Welcome welcome;
  welcome.secrets.push_back(seal_group_secrets(joiner.key_package, secrets, encrypted_group_info));
  welcome.encrypted_group_info = encrypted_group_info;
  const auto decoded = tls::decode<Welcome>(tls::encode(welcome));

  // Asserted because `front()` on an empty list is undefined.
  ASSERT_EQ(decoded.secrets.size(), 1u);
  const auto* entry = &decoded.secrets.front();
  EXPECT_EQ(entry->new_member, joiner.key_package.ref());
  EXPECT_NE(entry->new_member, other.key_package.ref());
  const auto opened =
      open_group_secrets(joiner.init_key.private_key, joiner.init_key.public_key, *entry, encrypted_group_info);
  EXPECT_TRUE(opened.joiner_secret.equals(secrets.joiner_secret));
  // The optional has to be checked before it is dereferenced on the next line.
  ASSERT_TRUE(opened.path_secret.has_value());
  EXPECT_TRUE(opened.path_secret->path_secret.equals(secrets.path_secret->path_secret));

  // The encrypted group info is the HPKE context: a swapped one fails, as does another key.
  EXPECT_THROW(open_group_secrets(joiner.init_key.private_key, joiner.init_key.public_key, *entry, Bytes{9}),
               CryptoCoreError);
  // The other package has its own init key, so HPKE derives a different shared secret and
  // decryption fails, even though the owner is the same.
  EXPECT_THROW(open_group_secrets(other.init_key.private_key, other.init_key.public_key, *entry, encrypted_group_info),
               CryptoCoreError);
}

TEST(WelcomeStructs, GroupInfoSignatureAndTreeExtension) {
  const auto signer = generate_signature_key_pair();
  const auto creator = build_key_package(signer, credential_of("dave"), kNow, false);
  RatchetTree tree(creator.key_package.leaf_node);

  GroupInfo info;
  info.group_context.group_id = {0xab};
  info.group_context.tree_hash = tree.tree_hash();
  info.confirmation_tag = Bytes(32, 1);
  // An extension the code has no special handling for here; it has to survive `set_ratchet_tree`
  // as well as the round trip.
  info.extensions.entries.push_back({0xff02, {5}});
  info.set_ratchet_tree(tree);
  info.set_ratchet_tree(tree);  // replaces, never duplicates
  // Signing comes last because the signature covers the fields set above; any later change would
  // invalidate it.
  info.sign(signer.seed);

  const auto decoded = tls::decode<GroupInfo>(tls::encode(info));
  EXPECT_TRUE(decoded.verify(signer.public_key));
  ASSERT_TRUE(decoded.ratchet_tree().has_value());
  EXPECT_EQ(*decoded.ratchet_tree(), tree);
  // One for the 0xff02 entry and one for the tree, although the tree was set twice.
  EXPECT_EQ(decoded.extensions.entries.size(), 2u);

  GroupInfo tampered = decoded;
  // The signer index is part of the signed content, so changing it alone must break the signature.
  tampered.signer = 1;
  EXPECT_FALSE(tampered.verify(signer.public_key));
  EXPECT_FALSE(decoded.verify(generate_signature_key_pair().public_key));
  // A group info without the extension gives an empty optional, not an error.
  EXPECT_FALSE(GroupInfo{}.ratchet_tree().has_value());
}

}  // namespace
}  // namespace vez_crypto_core::mls
