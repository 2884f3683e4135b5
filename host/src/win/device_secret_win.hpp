#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kz::host::win {

// File in the profile folder holding the device secret sealed with DPAPI for the current user.
inline constexpr const wchar_t* kDeviceSecretFile = L"device-secret.dpapi";

// The secret from `folder`, created there on first use. Nothing when the file cannot be
// unsealed (another user or machine) or written; the file is then left as it is.
std::optional<std::string> load_device_secret(const std::filesystem::path& folder);

}  // namespace kz::host::win
