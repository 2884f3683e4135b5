#pragma once
// The common first step of inspecting a key package and of adding its owner to a group.

#include <string_view>

#include "mls/key_package.hpp"

namespace vez_crypto_core::client {

// Strict base64, a whole bare KeyPackage, then the RFC 9420 checks at the current time.
// Failures: MlsProtocol "decode kp b64: ", "parse KeyPackageIn: " or "invalid KeyPackage signature: " + cause.
[[nodiscard]] mls::KeyPackage decode_and_validate_key_package(std::string_view key_package_b64);

}  // namespace vez_crypto_core::client
