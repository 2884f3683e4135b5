// Vault envelopes and the recovery key.

#include <emscripten/bind.h>

#include "js_boundary.hpp"
#include "vez_crypto_core/boundary.hpp"
#include "vez_crypto_core/vault.hpp"

namespace vez_crypto_core::wasm {
namespace {

// Both texts are converted inside guarded(), so a wrong type reaches JS as a plain message that
// names the argument, such as "password: expected a string".
std::string encrypt_vault_json(val password, val plaintext) {
  return guarded(
      [&] { return boundary::encrypt_vault_json(text_arg(password, "password"), text_arg(plaintext, "plaintext")); });
}

std::string encrypt_vault_strong_json(val password, val plaintext) {
  return guarded([&] {
    return boundary::encrypt_vault_strong_json(text_arg(password, "password"), text_arg(plaintext, "plaintext"));
  });
}

// The two cost values are declared as integers, so embind converts them before the body runs; only
// the texts are converted inside guarded().
std::string encrypt_vault_with_params_json(val password, val plaintext, std::uint32_t memory_kib, std::uint32_t iterations) {
  return guarded([&] {
    return boundary::encrypt_vault_with_params_json(text_arg(password, "password"), text_arg(plaintext, "plaintext"),
                                                    memory_kib, iterations);
  });
}

// The result is the decrypted text, so it leaves through secret_text_result, which wipes the heap
// copy. A non-string second argument is reported under the name "envelope".
val decrypt_vault_json(val password, val envelope_json) {
  return guarded([&] {
    return secret_text_result(
        boundary::decrypt_vault_json(text_arg(password, "password"), text_arg(envelope_json, "envelope")));
  });
}

// Takes no input, yet still runs in guarded() so that a std::exception arrives as a message
// string.
std::string generate_recovery_key() {
  return guarded([] { return vault::generate_recovery_key(); });
}

}  // namespace
}  // namespace vez_crypto_core::wasm

EMSCRIPTEN_BINDINGS(vez_vault) {
  using namespace vez_crypto_core::wasm;
  emscripten::function("encryptVaultJson", &encrypt_vault_json);
  emscripten::function("encryptVaultStrongJson", &encrypt_vault_strong_json);
  emscripten::function("encryptVaultWithParamsJson", &encrypt_vault_with_params_json);
  emscripten::function("decryptVaultJson", &decrypt_vault_json);
  emscripten::function("generateRecoveryKey", &generate_recovery_key);
}
