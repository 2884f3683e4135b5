/*
 * Fills one AppConfig from compile-time constants and the two embedded tables, leaving nothing to
 * read from disk.
 */
#include "app_config.hpp"

#include <stdexcept>

#include "app_origin.hpp"

namespace kz::host {

AppConfig build_app_config() {
  AppConfig config{
      .identity = kAppIdentity,
      .window =
          {
              .label = "main",
              .title = kAppIdentity.product_name,
              .width = 1220,
              .height = 800,
              .min_width = 390,
              .min_height = 600,
              .entry_uri = kEntryUri,
          },
      .assets = AssetTable(embedded_web_assets()),
      .resources = AssetTable(embedded_host_resources()),
  };
  // The GTK backend dereferences this same lookup without a test, so a table lacking the icon has
  // to stop start-up here.
  if (config.resources.find(kIconPath) == nullptr) {
    throw std::runtime_error("application icon missing from the host resources");
  }
  return config;
}

}  // namespace kz::host
