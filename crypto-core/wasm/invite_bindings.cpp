// Invite tickets and sealed invite payloads.

#include <emscripten/bind.h>

#include "js_boundary.hpp"
#include "vez_crypto_core/boundary.hpp"

namespace vez_crypto_core::wasm {
namespace {

std::string generate_invite_ticket_json() {
  // Even without arguments to convert, the call is guarded so that a failure inside reaches JS as
  // a plain message.
  return guarded([] { return boundary::generate_invite_ticket_json(); });
}

std::string encrypt_invite_payload_b64(val key_hex, val plaintext) {
  return guarded([&] {
    // Type errors name this argument sym_key_hex, not key_hex as in the signature, so that is the
    // text JS callers see.
    return boundary::encrypt_invite_payload_b64(text_arg(key_hex, "sym_key_hex"), text_arg(plaintext, "plaintext"));
  });
}

std::string decrypt_invite_payload_json(val key_hex, val payload) {
  return guarded([&] {
    // The decrypted payload comes back as std::string, which embind copies into a JS string.
    return boundary::decrypt_invite_payload_json(text_arg(key_hex, "sym_key_hex"), text_arg(payload, "payload"));
  });
}

}  // namespace
}  // namespace vez_crypto_core::wasm

EMSCRIPTEN_BINDINGS(vez_invite) {
  using namespace vez_crypto_core::wasm;
  emscripten::function("generateInviteTicketJson", &generate_invite_ticket_json);
  emscripten::function("encryptInvitePayloadB64", &encrypt_invite_payload_b64);
  emscripten::function("decryptInvitePayloadJson", &decrypt_invite_payload_json);
}
