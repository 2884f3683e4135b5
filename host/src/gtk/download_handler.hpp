#pragma once

#include <webkit2/webkit2.h>

namespace kz::host::gtk {

// Downloads started by the page (backup export, decrypted files) are saved where the user picks
// in a save dialog; cancelling the dialog cancels the download.
void apply_download_handler(WebKitWebContext* context);

}  // namespace kz::host::gtk
