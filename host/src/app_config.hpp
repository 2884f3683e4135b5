#pragma once

#include <string_view>

#include "app_identity.h"
#include "asset_table.hpp"

namespace kz::host {

struct WindowSettings {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  std::string_view entry_uri;
};

// Path of the application icon in AppConfig::resources.
inline constexpr std::string_view kIconPath = "/" KZ_APP_ICON_FILE;

// Everything the window backend needs to run the application.
struct AppConfig {
  AppIdentity identity;
  WindowSettings window;
  AssetTable assets;
  AssetTable resources;
};

// Throws std::runtime_error when the embedded tables are unusable.
AppConfig build_app_config();

}  // namespace kz::host
