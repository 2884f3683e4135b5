// File blobs: bytes in and out as Uint8Array.

#include <emscripten/bind.h>

#include "js_boundary.hpp"
#include "vez_crypto_core/boundary.hpp"
#include "vez_crypto_core/file_crypto.hpp"

namespace vez_crypto_core::wasm {
namespace {

// The file is copied into wasm memory before encryption, so input and output are in memory
// together.
std::string encrypt_file_bytes_json(val file) {
  return guarded([&] { return boundary::encrypt_file_bytes_json(bytes_arg(file, "file")); });
}

val decrypt_file_bytes(val ciphertext, val key_b64, val nonce_b64, val sha256_hex) {
  return guarded([&] {
    // Arguments are converted before decryption starts, so a wrong type is reported without
    // touching the ciphertext.
    const Bytes contents = file::decrypt_file(bytes_arg(ciphertext, "ciphertext"), text_arg(key_b64, "key_b64"),
                                              text_arg(nonce_b64, "nonce_b64"), text_arg(sha256_hex, "sha256_hex"));
    // Contents is destroyed on return, so JS must receive its own copy and not a view into wasm
    // memory.
    return bytes_result(contents);
  });
}

}  // namespace
}  // namespace vez_crypto_core::wasm

EMSCRIPTEN_BINDINGS(vez_file) {
  using namespace vez_crypto_core::wasm;
  emscripten::function("encryptFileBytesJson", &encrypt_file_bytes_json);
  emscripten::function("decryptFileBytes", &decrypt_file_bytes);
}
