#pragma once
// Detached Ed25519 signatures made by someone else (the release key of update manifests).

#include <string_view>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core {

// True only for a 32-byte public key and a 64-byte signature, each in strict standard base64,
// where the signature verifies over message. Malformed input is simply not a valid signature.
[[nodiscard]] bool verify_signature(std::string_view public_key_b64, ByteView message, std::string_view signature_b64);

}  // namespace vez_crypto_core
