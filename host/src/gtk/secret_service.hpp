#pragma once

#include <optional>
#include <string>

namespace kz::host::gtk {

// The device secret from the Secret Service, created there on first use; nothing when no
// Secret Service answers.
std::optional<std::string> load_device_secret();

}  // namespace kz::host::gtk
