#include "vez_crypto_core/sodium_runtime.hpp"

#include <sodium.h>

#include "vez_crypto_core/fault.hpp"
#include "vez_crypto_core/secure_bytes.hpp"

#ifdef __EMSCRIPTEN__
#include <array>
#include <cstring>

#include <emscripten/emscripten.h>

// libsodium's wasm randombytes_buf asks JS for one byte at a time; one Web Crypto call per
// 65536 bytes (its limit per call) is some twenty times faster for a nonce.
EM_JS(void, vez_fill_random, (std::uint8_t * out, std::size_t length), {
  for (var done = 0; done < length; done += 65536) {
    globalThis.crypto.getRandomValues(HEAPU8.subarray(out + done, out + Math.min(length, done + 65536)));
  }
});

namespace {

// A Web Crypto call costs microseconds whatever its size (more than the hashing of a whole
// message), so small requests such as a message's reuse guard are served from a pool filled
// 4 KiB at a time. Bytes are wiped from the pool as they are handed out, so none is served twice.
class RandomPool {
 public:
  void fill(std::span<std::uint8_t> out) {
    if (out.size() > kLargest) {
      vez_fill_random(out.data(), out.size());
      return;
    }
    if (pool_.size() - used_ < out.size()) {
      vez_fill_random(pool_.data(), pool_.size());
      used_ = 0;
    }
    std::memcpy(out.data(), pool_.data() + used_, out.size());
    sodium_memzero(pool_.data() + used_, out.size());
    used_ += out.size();
  }

 private:
  static constexpr std::size_t kLargest = 256;
  std::array<std::uint8_t, 4096> pool_{};
  std::size_t used_ = pool_.size();
};

RandomPool random_pool;

}  // namespace
#endif

namespace vez_crypto_core {

void ensure_sodium() {
  static const bool ready = [] {
    install_fault_reporter();
    return sodium_init() >= 0;
  }();
  check_internal(ready, "libsodium failed to initialise");
}

void random_fill(std::span<std::uint8_t> out) {
  ensure_sodium();
#ifdef __EMSCRIPTEN__
  if (!out.empty()) random_pool.fill(out);
#else
  randombytes_buf(out.data(), out.size());
#endif
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  random_fill(out);
  return out;
}

void wipe(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

Sha256Digest sha256(ByteView bytes) {
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

}  // namespace vez_crypto_core
