/*
 * Creates a client with a fresh signing key and exposes its identity, profile and inbox proof. All
 * of it lives in one State object owned by the client. The credential is computed from the
 * identity, so code that changes the identity must rebuild it afterwards, as create and
 * set_display_name do.
 */
#include "vez_crypto_core/client/vez_client.hpp"

#include <array>

#include "client_state.hpp"
#include "credential_identity.hpp"
#include "mls_step.hpp"
#include "vez_crypto_core/client/identity.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/safety_number.hpp"
#include "vez_crypto_core/secret.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"

namespace vez_crypto_core::client {
namespace {

constexpr std::size_t kInboxAuthBytes = 32;
constexpr std::string_view kInboxBindingLabel = "vez-inbox-binding-v1";
constexpr std::size_t kDeviceIdBytes = 8;

// Two hex digits per byte: N = 8 gives 16 characters, N = 32 gives 64.
template <std::size_t N>
std::string random_hex() {
  SecretArray<N> random;
  random_fill(random.span());
  return hex_encode(random.view());
}

}  // namespace

void VezClient::State::rebuild_credential() { credential = member_credential(identity); }

VezClient::VezClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move operations and destructor are defined here because destroying a unique_ptr needs the
// complete State type.
VezClient::VezClient(VezClient&&) noexcept = default;
VezClient& VezClient::operator=(VezClient&&) noexcept = default;
VezClient::~VezClient() = default;

VezClient VezClient::create(std::string_view display_name) {
  auto state = std::make_unique<State>();
  state->signer = mls_step("keygen failed: ", [] { return mls::generate_signature_key_pair(); });
  mls_step("store signer failed: ", [&] { mls::store_signer(state->storage, state->signer); });
  // The inbox id is derived from the public key, so the key pair must exist before this.
  state->identity = {.inbox_id = derive_inbox_id(state->signer.public_key),
                     .display_name = trim_white_space(display_name),
                     .device_id = random_hex<kDeviceIdBytes>()};
  state->inbox_auth = random_hex<kInboxAuthBytes>();
  state->rebuild_credential();
  return VezClient(std::move(state));
}

const MemberIdentity& VezClient::identity() const { return state_->identity; }

ClientProfile VezClient::profile() const {
  return {.inbox_id = state_->identity.inbox_id,
          .inbox_auth = state_->inbox_auth,
          .display_name = state_->identity.display_name,
          .device_id = state_->identity.device_id,
          .safety_fingerprint = format_safety_number(state_->signer.public_key)};
}

InboxBindingProof VezClient::inbox_binding_proof() const {
  // The signed message is label, inbox id and inbox auth joined without separators; a verifier
  // must build exactly the same bytes.
  std::string message(kInboxBindingLabel);
  message.append(state_->identity.inbox_id).append(state_->inbox_auth);
  const Bytes signature = mls::sign_detached(state_->signer.secret_key, as_bytes(message));
  wipe({reinterpret_cast<std::uint8_t*>(message.data()), message.size()});  // holds the inbox auth
  return {.public_key = base64_encode(state_->signer.public_key), .signature = base64_encode(signature)};
}

void VezClient::set_own_devices(std::vector<OwnDevice> devices) { state_->own_devices = std::move(devices); }

ClientProfile VezClient::set_display_name(std::string_view display_name) {
  // A name that is empty after trimming keeps the old name and credential, and the unchanged
  // profile is returned.
  if (std::string trimmed = trim_white_space(display_name); !trimmed.empty()) {
    state_->identity.display_name = std::move(trimmed);
    state_->rebuild_credential();
  }
  return profile();
}

}  // namespace vez_crypto_core::client
