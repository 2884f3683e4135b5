/*
 * Chooses the profile and cache folders, per user or below an override directory.
 */
#include "gtk/data_directories.hpp"

#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "host_environment.hpp"

namespace kz::host::gtk {

DataDirectories data_directories(std::string_view identifier) {
  namespace fs = std::filesystem;
  // An empty variable counts as unset. With "/tmp/x" the profile is "/tmp/x" itself and the cache
  // "/tmp/x/cache".
  if (const char* override_dir = std::getenv(kDataDirVariable); override_dir != nullptr && *override_dir != '\0') {
    const fs::path base = override_dir;
    return {base.string(), (base / "cache").string()};
  }
  return {(fs::path(g_get_user_data_dir()) / identifier).string(),
          (fs::path(g_get_user_cache_dir()) / identifier).string()};
}

}  // namespace kz::host::gtk
