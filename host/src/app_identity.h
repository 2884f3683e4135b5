#pragma once
// Identity of the executable, shared by every window backend and by the Windows version
// resource. The macros stay plain so a resource compiler can include this file as well.

#include "kz_version.h"

#define KZ_APP_IDENTIFIER "com.kelvrane.zovu"
#define KZ_APP_PRODUCT_NAME "Kelvrane Zire"
#define KZ_APP_FILE_DESCRIPTION "Kelvrane Zire"
#define KZ_APP_COMPANY "kelvrane"
#define KZ_APP_VERSION KZ_VERSION
#define KZ_APP_VERSION_QUAD KZ_VERSION_QUAD
#define KZ_APP_VERSION_QUAD_TEXT KZ_VERSION_QUAD_TEXT
// 128 x 128 PNG; embedded into the executable and used as window and file icon.
#define KZ_APP_ICON_FILE "app-icon.png"

#ifndef RC_INVOKED
#include <string_view>

namespace kz::host {

struct AppIdentity {
  std::string_view identifier;
  std::string_view product_name;
  std::string_view file_description;
  std::string_view company;
  std::string_view version;
  std::string_view file_version;
  std::string_view icon_file;
};

inline constexpr AppIdentity kAppIdentity{
    .identifier = KZ_APP_IDENTIFIER,
    .product_name = KZ_APP_PRODUCT_NAME,
    .file_description = KZ_APP_FILE_DESCRIPTION,
    .company = KZ_APP_COMPANY,
    .version = KZ_APP_VERSION,
    .file_version = KZ_APP_VERSION_QUAD_TEXT,
    .icon_file = KZ_APP_ICON_FILE,
};

}  // namespace kz::host
#endif
