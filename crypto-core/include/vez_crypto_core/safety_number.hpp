#pragma once
// Safety numbers: 60 decimal digits in 12 groups of 5 that two people compare out of band.

#include <span>
#include <string>

#include "vez_crypto_core/bytes.hpp"

namespace vez_crypto_core {

// Personal safety number of an identity: this function over its 32-byte Ed25519 public key.
[[nodiscard]] std::string format_safety_number(ByteView bytes);

// Depends only on the group id and the set of member signature keys (order and duplicates
// do not matter), so every member computes the same number in the same epoch.
[[nodiscard]] std::string derive_group_safety_number(ByteView group_id, std::span<const ByteView> member_keys);

}  // namespace vez_crypto_core
