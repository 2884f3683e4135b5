#pragma once
// Invite tickets (a fresh relay mailbox plus a symmetric key, handed over out of band) and the
// payloads sealed with a ticket's key: base64(nonce ‖ XChaCha20-Poly1305(padded plaintext)).

#include <string>
#include <string_view>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::invite {

struct InviteTicket {
  std::string mailbox_id;    // 16 random bytes, lower-case hex
  std::string mailbox_auth;  // 16 random bytes, lower-case hex
  std::string sym_key_hex;   // 32 random bytes, lower-case hex
};

[[nodiscard]] InviteTicket generate_invite_ticket();
[[nodiscard]] std::string to_json(const InviteTicket& ticket);

[[nodiscard]] std::string encrypt_invite_payload(std::string_view key_hex, ByteView plaintext);
[[nodiscard]] Bytes decrypt_invite_payload(std::string_view key_hex, std::string_view payload);

}  // namespace vez_crypto_core::invite
