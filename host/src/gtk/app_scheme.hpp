#pragma once

#include <webkit2/webkit2.h>

#include "asset_table.hpp"

namespace kz::host::gtk {

// Serves the app origin from the asset table and registers its scheme as secure and
// CORS-enabled. The table must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace kz::host::gtk
