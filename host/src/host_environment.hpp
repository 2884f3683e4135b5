#pragma once
// Environment variables the host reads.

namespace kz::host {

// Folder for the web engine's persistent data (local storage, caches) instead of the per-user
// default; lets tests run against a throw-away profile.
inline constexpr const char* kDataDirVariable = "KZ_HOST_DATA_DIR";

// Test hook, read only by the test build kelvrane-zire-probe: path of a file holding the body of
// an async JavaScript function. Once the entry page has loaded, the host runs it in the page and
// prints "probe: <JSON result>" to stdout; committed documents ("committed: <uri>") and page
// console messages then go to stdout as well.
inline constexpr const char* kProbeVariable = "KZ_HOST_PROBE";

}  // namespace kz::host
