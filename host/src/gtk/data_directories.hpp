#pragma once

#include <string>
#include <string_view>

namespace kz::host::gtk {

struct DataDirectories {
  std::string data;   // local storage, IndexedDB, permissions
  std::string cache;  // HTTP and compiled-code caches
};

// Per-user folders named after the application identifier, or both below $KZ_HOST_DATA_DIR.
DataDirectories data_directories(std::string_view identifier);

}  // namespace kz::host::gtk
