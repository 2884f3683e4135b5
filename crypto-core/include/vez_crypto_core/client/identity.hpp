#pragma once
// An identity's public name: the inbox id derived from its Ed25519 key, and the check that a
// claimed inbox id belongs to a key.

#include <string>
#include <string_view>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core::client {

// 40 lowercase hex digits: the first 20 bytes of SHA-256("vez-inbox-id-v2" || public key).
[[nodiscard]] std::string derive_inbox_id(ByteView signature_public_key);

// Whether inbox_id is exactly the id derived from the key (case-sensitive, constant time).
[[nodiscard]] bool is_identity_bound(std::string_view inbox_id, ByteView signature_public_key);

}  // namespace vez_crypto_core::client
