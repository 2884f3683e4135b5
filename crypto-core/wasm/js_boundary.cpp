#include "js_boundary.hpp"

#include <emscripten/emscripten.h>

#include <cstdlib>

#include "vez_crypto_core/error.hpp"
#include "vez_crypto_core/secure_bytes.hpp"

// EM_JS functions live at global scope.
EM_JS(void, vez_throw_utf8_string, (const char* data, std::size_t length), { throw UTF8ToString(data, length); });

// A JS string as UTF-8 in a fresh heap block (the caller frees it). The engine's own encoder is
// many times faster than a JS loop over long texts (welcomes, states), and it writes a lone
// surrogate as U+FFFD where the loop joined it with the next character into another one.
EM_JS(char*, vez_utf8_of, (emscripten::EM_VAL handle, std::size_t* length), {
  var bytes = (Module.vezUtf8Encoder = Module.vezUtf8Encoder || new TextEncoder()).encode(Emval.toValue(handle));
  var block = _malloc(bytes.length + 1);
  if (!block) throw "out of memory";
  HEAPU8.set(bytes, block);
  HEAPU32[length >>> 2] = bytes.length;
  return block;
});

namespace vez_crypto_core::wasm {

void throw_bare_message(const std::string& message) {
  vez_throw_utf8_string(message.data(), message.size());
  __builtin_unreachable();
}

std::string text_arg(const val& value, const char* name) {
  if (!value.isString()) throw FormatError(std::string(name) + ": expected a string");
  std::size_t length = 0;
  char* utf8 = vez_utf8_of(value.as_handle(), &length);
  std::string text(utf8, length);
  wipe({reinterpret_cast<std::uint8_t*>(utf8), length});  // passwords and states pass through here
  std::free(utf8);
  return text;
}

Bytes bytes_arg(const val& value, const char* name) {
  if (!value.instanceof (val::global("Uint8Array"))) {
    throw FormatError(std::string(name) + ": expected a Uint8Array");
  }
  Bytes bytes(value["length"].as<std::size_t>());
  // One bulk copy by TypedArray.set; nothing allocates between making the view and using it.
  val(emscripten::typed_memory_view(bytes.size(), bytes.data())).call<void>("set", value);
  return bytes;
}

val secret_text_result(std::string text) {
  // TextDecoder copies the bytes into a JS string (NUL characters included).
  val result = val::global("TextDecoder")
                   .new_()
                   .call<val>("decode", val(emscripten::typed_memory_view(
                                            text.size(), reinterpret_cast<const std::uint8_t*>(text.data()))));
  wipe(text);
  return result;
}

val bytes_result(ByteView bytes) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

}  // namespace vez_crypto_core::wasm
