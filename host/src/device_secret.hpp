#pragma once
// A random secret of this device and user, kept by the operating system (DPAPI on Windows, the
// Secret Service on Linux) and handed to the page in the host marker, so that a copy of the
// page's storage alone is not enough to try PINs offline.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kz::host {

inline constexpr std::size_t kDeviceSecretBytes = 32;

// Lowercase hex of the secret's bytes.
std::string device_secret_text(std::span<const std::uint8_t, kDeviceSecretBytes> secret);

}  // namespace kz::host
