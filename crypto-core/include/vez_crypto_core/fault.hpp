#pragma once
// Internal faults: a broken internal assertion is reported to the host's error console (stderr
// natively, console.error in WebAssembly) and the process or call aborts.

#include <string_view>

namespace vez_crypto_core {

// (The builtins stand in for std::source_location, which emscripten's libc++ lacks.)
[[noreturn]] void internal_fault(std::string_view message, const char* file = __builtin_FILE(),
                                 int line = __builtin_LINE());

inline void check_internal(bool condition, std::string_view message, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE()) {
  if (!condition) internal_fault(message, file, line);
}

// Idempotent; loading the core installs it once. Also routes libsodium misuse and uncaught
// exceptions to the reporter.
void install_fault_reporter();

}  // namespace vez_crypto_core
