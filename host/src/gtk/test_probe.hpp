#pragma once

#include <webkit2/webkit2.h>

namespace kz::host::gtk {

// True when the test hook of host_environment.hpp is set.
bool test_probe_requested();

// With the hook set, runs the probe once the entry page has loaded and prints its result.
void attach_test_probe(WebKitWebView* view);

}  // namespace kz::host::gtk
