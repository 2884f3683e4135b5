/*
 * Turns unrecoverable conditions into one line of text on the error stream or browser console,
 * followed by an abort. The handlers for libsodium misuse and for std::terminate both end in the
 * same reporting function, so neither returns to its caller.
 */
#include "vez_crypto_core/fault.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <sodium.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/console.h>
#endif

namespace vez_crypto_core {

void internal_fault(std::string_view message, const char* file, int line) {
  std::string text = "crypto core internal fault: ";
  text.append(message);
  text.append(" (").append(file).append(":").append(std::to_string(line)).append(")");
#ifdef __EMSCRIPTEN__
  emscripten_console_error(text.c_str());
#else
  std::fprintf(stderr, "%s\n", text.c_str());
#endif
  std::abort();
}

void install_fault_reporter() {
  // The static initialiser installs both handlers once per process; later calls change nothing.
  static const bool installed = [] {
    sodium_set_misuse_handler([] { internal_fault("libsodium misuse"); });
    std::set_terminate([] {
      std::string message = "terminate";
      if (const auto current = std::current_exception()) {
        // Rethrowing is how the handler learns the exception's type and can read what().
        try {
          std::rethrow_exception(current);
        } catch (const std::exception& e) {
          message = std::string("uncaught exception: ") + e.what();
        } catch (...) {
          message = "uncaught exception";
        }
      }
      internal_fault(message);
    });
    return true;
  }();
  (void)installed;
}

}  // namespace vez_crypto_core
