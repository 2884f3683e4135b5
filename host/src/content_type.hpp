#pragma once

#include <string_view>

namespace kz::host {

// Media type served for an embedded file, chosen by its extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace kz::host
