/*
 * Starts libsodium once on first demand and wraps its random bytes and SHA-256.
 */
#include "sodium_runtime.hpp"

#include <sodium.h>

#include "vez_crypto_core/fault.hpp"

namespace vez_crypto_core::detail {

void ensure_sodium() {
  // The static keeps the first result, so a failed start is reported on every call. sodium_init
  // returns 1 when already initialised, hence >= 0.
  static const bool ready = [] {
    install_fault_reporter();
    return sodium_init() >= 0;
  }();
  check_internal(ready, "libsodium failed to initialise");
}

void random_fill(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

Sha256Digest sha256(ByteView bytes) {
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

}  // namespace vez_crypto_core::detail
