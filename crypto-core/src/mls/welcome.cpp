/*
 * Seals and opens the group secrets for a new member, and signs, checks and extends the GroupInfo.
 * The encrypted group info must exist before any secrets are sealed, because it is the encryption
 * context: opening an entry with different bytes fails. The ratchet tree extension is part of the
 * signed bytes, so set_ratchet_tree has to come before sign().
 */
#include "mls/welcome.hpp"

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {
constexpr std::string_view kWelcomeLabel = "Welcome";
constexpr std::string_view kGroupInfoLabel = "GroupInfoTBS";
}  // namespace

EncryptedGroupSecrets seal_group_secrets(const KeyPackage& key_package, const GroupSecrets& secrets,
                                         ByteView encrypted_group_info) {
  SecureBytes plaintext(tls::encode(secrets));
  return EncryptedGroupSecrets{
      key_package.ref(), encrypt_with_label(key_package.init_key, kWelcomeLabel, encrypted_group_info, plaintext)};
}

GroupSecrets open_group_secrets(ByteView init_private_key, ByteView init_key, const EncryptedGroupSecrets& entry,
                                ByteView encrypted_group_info) {
  const SecureBytes plaintext = decrypt_with_label(init_private_key, init_key, kWelcomeLabel, encrypted_group_info,
                                                   entry.encrypted_group_secrets);
  // Decoding errors are rethrown as CryptoCoreError, so callers handle one exception type for a
  // bad ciphertext and a bad plaintext.
  try {
    return tls::decode<GroupSecrets>(plaintext);
  } catch (const tls::DecodeError& e) {
    throw CryptoCoreError::mls(std::string("welcome group secrets: ").append(e.what()));
  }
}

Bytes GroupInfo::to_be_signed() const {
  // The field order is part of the signed format: sign() and verify() both rebuild these bytes, so
  // a change here invalidates existing signatures.
  tls::Writer w;
  tls::write(w, group_context);
  tls::write(w, extensions);
  tls::write(w, confirmation_tag);
  tls::write(w, signer);
  return w.take();
}

void GroupInfo::sign(ByteView signing_key) {
  signature = sign_with_label(signing_key, kGroupInfoLabel, to_be_signed());
}

bool GroupInfo::verify(ByteView signer_public_key) const {
  return verify_with_label(signer_public_key, kGroupInfoLabel, to_be_signed(), signature);
}

std::optional<RatchetTree> GroupInfo::ratchet_tree() const {
  const Extension* ext = extensions.find(extension_type::kRatchetTree);
  if (ext == nullptr) return std::nullopt;
  return tls::decode<RatchetTree>(ext->extension_data);
}

void GroupInfo::set_ratchet_tree(const RatchetTree& tree) {
  Extension ext{extension_type::kRatchetTree, tls::encode(tree)};
  // Replacing in place keeps a single ratchet tree entry and leaves the order of the other
  // extensions alone.
  if (Extension* found = extensions.find(extension_type::kRatchetTree)) {
    *found = std::move(ext);
  } else {
    extensions.entries.push_back(std::move(ext));
  }
}

}  // namespace vez_crypto_core::mls
