/*
 * Carries text and bytes across the edge of the core: string arguments become byte views, one
 * vault, invite or file operation runs, and its result goes back as text, mostly JSON. The
 * functions share no state and catch nothing, so an exception from below reaches the caller
 * unchanged.
 */
#include "vez_crypto_core/boundary.hpp"

#include "utf8_text.hpp"
#include "vez_crypto_core/secure_bytes.hpp"
#include "vez_crypto_core/file_crypto.hpp"
#include "vez_crypto_core/invite.hpp"
#include "vez_crypto_core/vault.hpp"

namespace vez_crypto_core::boundary {

std::string encrypt_vault_json(std::string_view password, std::string_view plaintext) {
  return vault::to_json(vault::encrypt_vault(as_bytes(password), as_bytes(plaintext)));
}

std::string encrypt_vault_strong_json(std::string_view password, std::string_view plaintext) {
  // These parameters differ from the standard set, so the envelope has to carry them for
  // decryption to derive the same key from the password.
  return vault::to_json(vault::encrypt_vault_with_params(as_bytes(password), as_bytes(plaintext),
                                                         vault::kStrongKdf.memory_kib, vault::kStrongKdf.iterations));
}

std::string encrypt_vault_with_params_json(std::string_view password, std::string_view plaintext,
                                          std::uint32_t memory_kib, std::uint32_t iterations) {
  return vault::to_json(vault::encrypt_vault_with_params(as_bytes(password), as_bytes(plaintext), memory_kib, iterations));
}

std::string decrypt_vault_json(std::string_view password, std::string_view envelope_json) {
  // Parsing comes first, so a malformed envelope ends in FormatError before any time is spent on
  // Argon2id.
  const auto envelope = vault::parse_encrypted_vault(envelope_json);
  const SecureBytes plaintext(vault::decrypt_vault(as_bytes(password), envelope));
  return detail::utf8_text(plaintext);
}

std::string generate_invite_ticket_json() { return invite::to_json(invite::generate_invite_ticket()); }

std::string encrypt_invite_payload_b64(std::string_view key_hex, std::string_view plaintext) {
  return invite::encrypt_invite_payload(key_hex, as_bytes(plaintext));
}

std::string decrypt_invite_payload_json(std::string_view key_hex, std::string_view payload) {
  return detail::utf8_text(invite::decrypt_invite_payload(key_hex, payload));
}

std::string encrypt_file_bytes_json(ByteView contents) { return file::to_json(file::encrypt_file(contents)); }

}  // namespace vez_crypto_core::boundary
