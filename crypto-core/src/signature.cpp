/*
 * Checks a detached Ed25519 signature given as base64 text, returning false for undecodable or
 * wrongly sized input just as for a mismatch.
 */
#include "vez_crypto_core/signature.hpp"

#include <sodium.h>

#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"

namespace vez_crypto_core {

bool verify_signature(std::string_view public_key_b64, ByteView message, std::string_view signature_b64) {
  ensure_sodium();
  const auto public_key = base64_decode(public_key_b64);
  const auto signature = base64_decode(signature_b64);
  // libsodium receives bare pointers for both values, so their sizes must be checked first.
  if (!public_key || public_key->size() != crypto_sign_PUBLICKEYBYTES) return false;
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature->data(), message.data(), message.size(), public_key->data()) == 0;
}

}  // namespace vez_crypto_core
