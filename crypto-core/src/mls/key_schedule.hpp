#pragma once
// The MLS key schedule (RFC 9420 section 8): from the previous init secret, the commit secret
// and the new GroupContext to the joiner secret, and from the joiner secret to the epoch's
// secrets. Groups here use no pre-shared keys, so psk_secret is Nh zero bytes unless a caller
// (the interop vectors) supplies one.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mls/cipher_suite.hpp"
#include "mls/group_context.hpp"
#include "mls/proposals.hpp"
#include "mls/tls_codec.hpp"

namespace vez_crypto_core::mls {

// The secrets an epoch keeps once its key schedule has run. The encryption secret only seeds
// the secret tree and is not kept here.
struct EpochSecrets {
  SecureBytes sender_data_secret;
  SecureBytes exporter_secret;
  SecureBytes external_secret;
  SecureBytes confirmation_key;
  SecureBytes membership_key;
  SecureBytes resumption_psk;
  SecureBytes epoch_authenticator;
  SecureBytes init_secret;  // init_secret_[n], the next epoch's input

  [[nodiscard]] EpochSecrets clone() const;
  TLS_FIELDS(sender_data_secret, exporter_secret, external_secret, confirmation_key, membership_key, resumption_psk,
             epoch_authenticator, init_secret)
};

// What an epoch secret yields: the secret tree's root and the secrets the epoch keeps.
struct EpochKeys {
  SecureBytes encryption_secret;
  EpochSecrets secrets;
};
// A group's first epoch starts from a random epoch secret.
EpochKeys derive_epoch_keys(ByteView epoch_secret);

// Everything one run of the key schedule produces.
struct KeyScheduleResult {
  SecureBytes joiner_secret;
  SecureBytes welcome_secret;
  EpochKeys keys;
};

// joiner_secret = ExpandWithLabel(Extract(init_secret, commit_secret), "joiner", GroupContext, Nh)
SecureBytes derive_joiner_secret(ByteView previous_init_secret, ByteView commit_secret, const GroupContext& context);

// From the joiner secret on; an empty psk_secret means no PSKs (Nh zero bytes).
KeyScheduleResult run_key_schedule(SecureBytes joiner_secret, ByteView psk_secret, const GroupContext& context);

// A pre-shared key with the id it was announced under.
struct PskWithId {
  const PreSharedKeyID* id;
  ByteView psk;
};
// psk_secret over the PSKs in announcement order (RFC 9420 section 8.4); Nh zero bytes for none.
SecureBytes derive_psk_secret(std::span<const PskWithId> psks);

// MLS-Exporter(Label, Context, Length)
SecureBytes mls_export(ByteView exporter_secret, std::string_view label, ByteView context, std::size_t length);

// A Welcome's encrypted_group_info: the encoded GroupInfo sealed with the key and nonce derived
// from the welcome secret. Opening throws CryptoCoreError (Cryptographic) when it fails.
Bytes seal_group_info(ByteView welcome_secret, ByteView encoded_group_info);
SecureBytes open_group_info(ByteView welcome_secret, ByteView encrypted_group_info);
// welcome_secret = DeriveSecret(Extract(joiner_secret, psk_secret), "welcome"), for joiners
// that have the joiner secret only.
SecureBytes derive_welcome_secret(ByteView joiner_secret, ByteView psk_secret);

// confirmation_tag = MAC(confirmation_key, confirmed_transcript_hash)
Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash);
// Constant-time check of a received tag.
[[nodiscard]] bool confirmation_tag_valid(ByteView confirmation_key, ByteView confirmed_transcript_hash, ByteView tag);

}  // namespace vez_crypto_core::mls
