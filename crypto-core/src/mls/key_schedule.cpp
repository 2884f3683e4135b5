/*
 * Derives the secrets of an epoch as a one-way chain. The previous init secret and the commit
 * secret give the joiner secret; mixing in the PSK secret gives a value from which the welcome
 * secret and the epoch secret branch off, and the epoch secret is split by label into the keys the
 * group uses. Its init secret is the input for the next epoch's joiner secret.
 */
#include "mls/key_schedule.hpp"

namespace vez_crypto_core::mls {
namespace {

// An empty view means no PSK takes part, and gives the same input as derive_psk_secret over an
// empty list.
SecureBytes psk_or_zero(ByteView psk_secret) {
  return psk_secret.empty() ? SecureBytes(kHashSize) : SecureBytes(psk_secret);
}

// Extract(joiner_secret, psk_secret): the value both welcome_secret and epoch_secret come from.
SecureBytes joiner_extract(ByteView joiner_secret, ByteView psk_secret) {
  return kdf_extract(joiner_secret, psk_or_zero(psk_secret));
}

}  // namespace

// The values are matched by position, so they must follow the declaration order of EpochSecrets; a
// swap would still compile.
EpochSecrets EpochSecrets::clone() const {
  return {sender_data_secret.clone(), exporter_secret.clone(), external_secret.clone(),     confirmation_key.clone(),
          membership_key.clone(),     resumption_psk.clone(),  epoch_authenticator.clone(), init_secret.clone()};
}

SecureBytes derive_joiner_secret(ByteView previous_init_secret, ByteView commit_secret, const GroupContext& context) {
  auto prk = kdf_extract(previous_init_secret, commit_secret);
  return expand_with_label(prk, "joiner", tls::encode(context), kHashSize);
}

EpochKeys derive_epoch_keys(ByteView epoch_secret) {
  return {derive_secret(epoch_secret, "encryption"),
          EpochSecrets{derive_secret(epoch_secret, "sender data"), derive_secret(epoch_secret, "exporter"),
                       derive_secret(epoch_secret, "external"), derive_secret(epoch_secret, "confirm"),
                       derive_secret(epoch_secret, "membership"), derive_secret(epoch_secret, "resumption"),
                       derive_secret(epoch_secret, "authentication"), derive_secret(epoch_secret, "init")}};
}

KeyScheduleResult run_key_schedule(SecureBytes joiner_secret, ByteView psk_secret, const GroupContext& context) {
  auto member = joiner_extract(joiner_secret, psk_secret);
  // Does not depend on the group context, so a joiner can derive it and open the group info before
  // knowing the context that the epoch secret needs.
  auto welcome_secret = derive_secret(member, "welcome");
  auto epoch_secret = expand_with_label(member, "epoch", tls::encode(context), kHashSize);
  // The joiner secret is handed over only here, after the extraction above has read it.
  return {std::move(joiner_secret), std::move(welcome_secret), derive_epoch_keys(epoch_secret)};
}

SecureBytes derive_psk_secret(std::span<const PskWithId> psks) {
  SecureBytes secret(kHashSize);
  const Bytes zero(kHashSize, 0);
  // Each PSK is chained onto the result so far, so order matters. Two PSKs get index 0 and 1, both
  // with count 2, and the result is extract(input1, extract(input0, initial secret)).
  for (std::size_t i = 0; i < psks.size(); ++i) {
    // struct { PreSharedKeyID id; uint16 index; uint16 count; } PSKLabel;
    tls::Writer label;
    tls::write(label, *psks[i].id);
    label.u16(static_cast<std::uint16_t>(i));
    label.u16(static_cast<std::uint16_t>(psks.size()));
    auto input = expand_with_label(kdf_extract(zero, psks[i].psk), "derived psk", label.bytes(), kHashSize);
    secret = kdf_extract(input, secret);
  }
  return secret;
}

SecureBytes mls_export(ByteView exporter_secret, std::string_view label, ByteView context, std::size_t length) {
  auto secret = derive_secret(exporter_secret, label);
  return expand_with_label(secret, "exported", hash(context), length);
}

// Key and nonce both come from the welcome secret alone, so one welcome secret must seal only one
// group info.
Bytes seal_group_info(ByteView welcome_secret, ByteView encoded_group_info) {
  return aead_seal(expand_with_label(welcome_secret, "key", {}, kAeadKeySize),
                   expand_with_label(welcome_secret, "nonce", {}, kAeadNonceSize), {}, encoded_group_info);
}

SecureBytes open_group_info(ByteView welcome_secret, ByteView encrypted_group_info) {
  return aead_open(expand_with_label(welcome_secret, "key", {}, kAeadKeySize),
                   expand_with_label(welcome_secret, "nonce", {}, kAeadNonceSize), {}, encrypted_group_info);
}

// Follows the same steps as run_key_schedule, so a joiner holding only the joiner secret and the
// PSKs reaches the same value.
SecureBytes derive_welcome_secret(ByteView joiner_secret, ByteView psk_secret) {
  return derive_secret(joiner_extract(joiner_secret, psk_secret), "welcome");
}

Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash) {
  return mac(confirmation_key, confirmed_transcript_hash);
}

bool confirmation_tag_valid(ByteView confirmation_key, ByteView confirmed_transcript_hash, ByteView tag) {
  return SecureBytes(confirmation_tag(confirmation_key, confirmed_transcript_hash)).equals(tag);
}

}  // namespace vez_crypto_core::mls
