#pragma once
// Who owns an inbox. An inbox id is derived from its identity's Ed25519 key, so a publisher that
// signs its token with that key proves ownership; one that does not is trusted only as the first
// comer. Both stores decide with the same rules.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "token.hpp"

namespace kz::relay {

using IdentityKey = std::array<unsigned char, 32>;

struct BindingProof {
  IdentityKey public_key{};
  std::array<unsigned char, 64> signature{};
};

// Checks that `inbox_id` is derived from the proof's key and that the key signed the token.
// Answers the reason for a refusal, or none when the proof holds.
[[nodiscard]] std::optional<std::string> check_binding_proof(std::string_view inbox_id, std::string_view token,
                                                             const BindingProof& proof);

// What an inbox is bound to.
struct InboxBinding {
  TokenHash auth;
  std::optional<IdentityKey> proven_key;
};

// A publisher's credentials: its token and the key it proved to hold, if it sent a valid proof.
using InboxClaim = InboxBinding;

enum class BindingStep {
  keep,       // the same owner as before; nothing changes
  bind,       // a new binding, an upgrade to a proven one, or the proven owner's new token
  take_over,  // the proven owner replaces a first comer; what the first comer published goes
  refuse,
};

[[nodiscard]] BindingStep binding_step(const std::optional<InboxBinding>& current, const InboxClaim& claim);

}  // namespace kz::relay
