#pragma once
// Welcome messages and GroupInfo (RFC 9420 sections 12.4.3 and 12.4.3.1).
//
// struct { opaque path_secret<V>; } PathSecret;
// struct { opaque joiner_secret<V>; optional<PathSecret> path_secret; PreSharedKeyID psks<V>; } GroupSecrets;
// struct { KeyPackageRef new_member; HPKECiphertext encrypted_group_secrets; } EncryptedGroupSecrets;
// struct { CipherSuite cipher_suite; EncryptedGroupSecrets secrets<V>; opaque encrypted_group_info<V>; } Welcome;
//
// struct {
//     GroupContext group_context;
//     Extension extensions<V>;
//     MAC confirmation_tag;
//     uint32 signer;
//     /* SignWithLabel(., "GroupInfoTBS", GroupInfoTBS) */
//     opaque signature<V>;
// } GroupInfo;

#include <cstdint>
#include <optional>
#include <vector>

#include "mls/cipher_suite.hpp"
#include "mls/extensions.hpp"
#include "mls/group_context.hpp"
#include "mls/key_package.hpp"
#include "mls/proposals.hpp"
#include "mls/ratchet_tree.hpp"
#include "mls/tls_codec.hpp"

namespace vez_crypto_core::mls {

// Secrets are held in wiping buffers, so these two are move-only.
struct PathSecret {
  SecureBytes path_secret;
  TLS_FIELDS(path_secret)
};

struct GroupSecrets {
  SecureBytes joiner_secret;
  std::optional<PathSecret> path_secret;
  std::vector<PreSharedKeyID> psks;
  TLS_FIELDS(joiner_secret, path_secret, psks)
};

struct EncryptedGroupSecrets {
  Bytes new_member;  // KeyPackageRef
  HpkeCiphertext encrypted_group_secrets;
  TLS_FIELDS(new_member, encrypted_group_secrets)
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  std::uint16_t cipher_suite = kCipherSuite;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;
  TLS_FIELDS(cipher_suite, secrets, encrypted_group_info)
  bool operator==(const Welcome&) const = default;
};

// EncryptWithLabel(init_key, "Welcome", encrypted_group_info, group_secrets) for one new member.
EncryptedGroupSecrets seal_group_secrets(const KeyPackage& key_package, const GroupSecrets& secrets,
                                         ByteView encrypted_group_info);
// The matching DecryptWithLabel with the key package's init private key. Throws
// CryptoCoreError when decryption fails or the plaintext is not a GroupSecrets.
GroupSecrets open_group_secrets(ByteView init_private_key, ByteView init_key, const EncryptedGroupSecrets& entry,
                                ByteView encrypted_group_info);

struct GroupInfo {
  GroupContext group_context;
  ExtensionList extensions;
  Bytes confirmation_tag;
  std::uint32_t signer = 0;
  Bytes signature;
  TLS_FIELDS(group_context, extensions, confirmation_tag, signer, signature)
  bool operator==(const GroupInfo&) const = default;

  // GroupInfoTBS: every field but the signature.
  [[nodiscard]] Bytes to_be_signed() const;
  void sign(ByteView signing_key);
  [[nodiscard]] bool verify(ByteView signer_public_key) const;

  // The ratchet_tree extension, decoded; nullopt when absent. Throws tls::DecodeError when
  // present but malformed.
  [[nodiscard]] std::optional<RatchetTree> ratchet_tree() const;
  // Adds or replaces the ratchet_tree extension.
  void set_ratchet_tree(const RatchetTree& tree);
};

}  // namespace vez_crypto_core::mls
