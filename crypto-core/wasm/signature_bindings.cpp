// Detached signatures: a text message (its UTF-8 bytes are what was signed) and a yes or no.

#include <emscripten/bind.h>

#include "js_boundary.hpp"
#include "vez_crypto_core/signature.hpp"

namespace vez_crypto_core::wasm {
namespace {

bool verify_signature(val public_key_b64, val message, val signature_b64) {
  return guarded([&] {
    const std::string text = text_arg(message, "message");
    return vez_crypto_core::verify_signature(text_arg(public_key_b64, "public_key_b64"), as_bytes(text),
                                             text_arg(signature_b64, "signature_b64"));
  });
}

}  // namespace
}  // namespace vez_crypto_core::wasm

EMSCRIPTEN_BINDINGS(vez_signature) {
  using namespace vez_crypto_core::wasm;
  emscripten::function("verifySignature", &verify_signature);
}
