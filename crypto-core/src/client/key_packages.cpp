// Key packages: building our own (private halves into the MLS store) and describing received ones.

#include <chrono>

#include "client_state.hpp"
#include "credential_identity.hpp"
#include "key_package_input.hpp"
#include "mls_step.hpp"
#include "vez_crypto_core/client/identity.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/safety_number.hpp"

namespace vez_crypto_core::client {
namespace {

// Wall-clock time, cut to whole seconds. It is used both for building packages and for validating
// received ones, so a wrongly set system clock affects both.
std::uint64_t unix_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string encode_key_package(const mls::KeyPackage& key_package) {
  return base64_encode(mls_step("keypackage serialize: ", [&] { return mls::tls::encode(key_package); }));
}

// Builds a package for the client's current credential and keeps its private halves in the store.
std::string build_stored_key_package(VezClient::State& state, bool last_resort) {
  // Building and storing form one step, so a failure in either carries the same prefix. The
  // encoded package is returned only after the private halves are stored; without them, a Welcome
  // addressed to the package could not be opened.
  const auto bundle = mls_step(last_resort ? "last-resort keypackage build: " : "keypackage build: ", [&] {
    auto built = mls::build_key_package(state.signer, state.credential, unix_seconds(), last_resort);
    mls::store_key_package(state.storage, built);
    return built;
  });
  return encode_key_package(bundle.key_package);
}

}  // namespace

mls::KeyPackage decode_and_validate_key_package(std::string_view key_package_b64) {
  const auto bytes = base64_decode(key_package_b64);
  // base64_decode reports failure through an empty optional, not an exception, so mls_step would
  // not catch it and the error is raised by hand.
  if (!bytes) throw CryptoCoreError::mls("decode kp b64: invalid base64");
  auto key_package = mls_step("parse KeyPackageIn: ", [&] { return mls::tls::decode<mls::KeyPackage>(*bytes); });
  mls_step("invalid KeyPackage signature: ", [&] { mls::validate_key_package(key_package, unix_seconds()); });
  return key_package;
}

// Packages are stored one at a time. If one fails, the exception discards the returned list, but
// the private halves of the earlier ones stay in the store. A count of 0 gives an empty list.
std::vector<std::string> VezClient::generate_key_packages(std::uint32_t count) {
  std::vector<std::string> packages;
  packages.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) packages.push_back(build_stored_key_package(*state_, false));
  return packages;
}

std::string VezClient::generate_last_resort_key_package() { return build_stored_key_package(*state_, true); }

// A package whose inbox id does not match its key is still described, with identity_bound false;
// the caller decides what to do with it.
KeyPackageInfo inspect_key_package(std::string_view key_package_b64) {
  const auto key_package = decode_and_validate_key_package(key_package_b64);
  const auto& leaf = key_package.leaf_node;
  MemberIdentity identity = parse_member_identity(leaf.credential);
  // Has to be computed before the return statement, which moves inbox_id out of identity.
  const bool bound = is_identity_bound(identity.inbox_id, leaf.signature_key);
  return {.inbox_id = std::move(identity.inbox_id),
          .display_name = std::move(identity.display_name),
          .device_id = std::move(identity.device_id),
          .safety_fingerprint = format_safety_number(leaf.signature_key),
          .identity_bound = bound,
          .last_resort = key_package.is_last_resort()};
}

}  // namespace vez_crypto_core::client
