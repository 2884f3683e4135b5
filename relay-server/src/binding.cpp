/*
 * Checks a publisher's proof against its inbox id and token, and works out what a claim does to
 * the binding an inbox already has. Neither function keeps state or stores the result.
 * binding_step takes a claim's proven_key at its word, so a caller has to pass check_binding_proof
 * before it fills that field.
 */
#include "binding.hpp"

#include <sodium.h>

namespace kz::relay {
namespace {

constexpr std::string_view kIdContext = "vez-inbox-id-v2";
constexpr std::string_view kSignatureContext = "vez-inbox-binding-v1";
constexpr std::size_t kIdBytes = 20;

std::string derived_inbox_id(const IdentityKey& key) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kIdContext.data()), kIdContext.size());
  crypto_hash_sha256_update(&state, key.data(), key.size());
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // sodium_bin2hex also writes a closing zero, so 20 bytes need 41 characters; the last is dropped
  // again to leave 40.
  std::string hex(kIdBytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), kIdBytes);
  hex.pop_back();
  return hex;
}

}  // namespace

std::optional<std::string> check_binding_proof(std::string_view inbox_id, std::string_view token,
                                               const BindingProof& proof) {
  if (inbox_id != derived_inbox_id(proof.public_key)) {
    return "binding proof: inbox_id is not derived from public_key";
  }
  // No separators are needed: the id has matched a 40-character digest by now, so the token's
  // start is fixed.
  std::string message;
  message.reserve(kSignatureContext.size() + inbox_id.size() + token.size());
  message.append(kSignatureContext).append(inbox_id).append(token);
  if (crypto_sign_verify_detached(proof.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), proof.public_key.data()) != 0) {
    return "binding proof: signature does not verify";
  }
  return std::nullopt;
}

BindingStep binding_step(const std::optional<InboxBinding>& current, const InboxClaim& claim) {
  if (!current) return BindingStep::bind;
  const bool same_token = current->auth.matches(claim.auth);
  // A first comer with token A gives way to a proven claim with token B (take_over), while a
  // proven claim with A itself only adds the key (bind).
  if (!current->proven_key) {
    if (claim.proven_key) return same_token ? BindingStep::bind : BindingStep::take_over;
    return same_token ? BindingStep::keep : BindingStep::refuse;
  }
  // The id is derived from the key, so a valid proof for this inbox always names the bound key;
  // it still is compared so that the rule does not rest on that alone.
  if (claim.proven_key) {
    if (sodium_memcmp(claim.proven_key->data(), current->proven_key->data(), current->proven_key->size()) != 0) {
      return BindingStep::refuse;
    }
    return same_token ? BindingStep::keep : BindingStep::bind;
  }
  // Without a proof the current token still works, and keep leaves the proven key in place.
  return same_token ? BindingStep::keep : BindingStep::refuse;
}

}  // namespace kz::relay
