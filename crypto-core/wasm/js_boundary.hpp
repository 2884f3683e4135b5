#pragma once
// Conventions of the JavaScript boundary. Arguments arrive as emscripten::val and are converted
// inside the guarded call, so a failure releases everything the call holds (with wasm exception
// handling a thrown JS value unwinds through C++ destructors). A failure reaches JS as the bare
// message string, not an Error: String(e) is exactly the core's message.

#include <string>
#include <utility>

#include <emscripten/val.h>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::wasm {

using emscripten::val;

[[noreturn]] void throw_bare_message(const std::string& message);

// A JS string as UTF-8; anything else is refused.
[[nodiscard]] std::string text_arg(const val& value, const char* name);
// A Uint8Array copied into the wasm heap; anything else is refused.
[[nodiscard]] Bytes bytes_arg(const val& value, const char* name);
// A fresh Uint8Array owned by JS.
[[nodiscard]] val bytes_result(ByteView bytes);
// A text that carries secrets, as a JS string made straight from the wasm heap; the heap copy is
// wiped before it is freed (a std::string result would leave it and embind's copy behind).
[[nodiscard]] val secret_text_result(std::string text);

// Runs one boundary operation; every std::exception becomes the thrown message string.
template <typename Operation>
auto guarded(Operation&& operation) -> decltype(operation()) {
  std::string failure;
  try {
    return std::forward<Operation>(operation)();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  throw_bare_message(failure);
}

}  // namespace vez_crypto_core::wasm
