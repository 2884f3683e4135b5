#include "json_codec.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vez_crypto_core::client::json {

Json float_to_json(float value) {
  if (!std::isfinite(value)) return Json(nullptr);  // JSON has no spelling for these
  char text[32];
  for (int digits = 6; digits <= 9; ++digits) {  // 9 significant digits always round-trip a float
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return Json(std::strtod(text, nullptr));
}

}  // namespace vez_crypto_core::client::json
