/*
 * Makes random invite tickets, written as hex, and seals or opens payloads under a ticket's
 * symmetric key. A payload is the base64 of the nonce followed by the sealed bytes, so the reader
 * needs nothing but the key and the payload string.
 */
#include "vez_crypto_core/invite.hpp"

#include <array>

#include "padded_aead.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"
#include "strict_json.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/error.hpp"
#include "vez_crypto_core/secret.hpp"
#include "vez_crypto_core/secure_bytes.hpp"

namespace vez_crypto_core::invite {
namespace {

constexpr std::size_t kMailboxIdBytes = 16;
constexpr std::size_t kMailboxAuthBytes = 16;

// Both payload functions take their key through here, so a key of the wrong length stops before
// any encryption or decryption: 64 hex digits give the 32 bytes required.
SecureBytes decode_invite_key(std::string_view key_hex) {
  auto decoded = hex_decode(key_hex);
  if (!decoded) throw CryptoCoreError::crypto("invalid invite key hex");
  SecureBytes key(std::move(*decoded));
  if (key.size() != detail::kAeadKeyBytes) throw CryptoCoreError::crypto("invite key must be 32 bytes");
  return key;
}

// Relies on the length check in decode_invite_key and does not repeat it.
detail::AeadKey key_span(const SecureBytes& key) { return detail::AeadKey(key.data(), key.size()); }

}  // namespace

InviteTicket generate_invite_ticket() {
  std::array<std::uint8_t, kMailboxIdBytes> mailbox_id{};
  std::array<std::uint8_t, kMailboxAuthBytes> mailbox_auth{};
  SecretArray<detail::kAeadKeyBytes> key;
  random_fill(mailbox_id);
  random_fill(mailbox_auth);
  random_fill(key.span());
  return {hex_encode(mailbox_id), hex_encode(mailbox_auth), hex_encode(key.view())};
}

std::string to_json(const InviteTicket& ticket) {
  detail::Json json;
  json["mailbox_id"] = ticket.mailbox_id;
  json["mailbox_auth"] = ticket.mailbox_auth;
  json["sym_key_hex"] = ticket.sym_key_hex;
  return detail::write_json(json);
}

std::string encrypt_invite_payload(std::string_view key_hex, ByteView plaintext) {
  const SecureBytes key = decode_invite_key(key_hex);
  // One invite key may seal several payloads, so each call draws its own nonce; repeating one
  // under the same key would break the encryption.
  std::array<std::uint8_t, detail::kAeadNonceBytes> nonce{};
  random_fill(nonce);
  const auto sealed = detail::seal_padded(key_span(key), nonce, plaintext);
  if (!sealed) throw CryptoCoreError::crypto("invite encryption failed");
  Bytes payload(nonce.begin(), nonce.end());
  payload.insert(payload.end(), sealed->begin(), sealed->end());
  return base64_encode(payload);
}

Bytes decrypt_invite_payload(std::string_view key_hex, std::string_view payload) {
  const SecureBytes key = decode_invite_key(key_hex);
  const auto bytes = base64_decode(payload);
  if (!bytes) throw CryptoCoreError::crypto("invalid invite payload b64");
  // Taking the nonce below needs at least that many bytes, and a payload holding the nonce alone
  // has nothing to decrypt, so equality is refused as well.
  if (bytes->size() <= detail::kAeadNonceBytes) throw CryptoCoreError::crypto("invite payload too short");
  // This is a view into bytes, which must stay alive until open_padded returns; the rest is copied
  // out because open_padded takes its own buffer.
  const auto nonce = ByteView(*bytes).first<detail::kAeadNonceBytes>();
  auto plaintext =
      detail::open_padded(key_span(key), nonce, Bytes(bytes->begin() + detail::kAeadNonceBytes, bytes->end()));
  if (!plaintext) throw CryptoCoreError::crypto("invite decryption failed");
  return std::move(*plaintext);
}

}  // namespace vez_crypto_core::invite
