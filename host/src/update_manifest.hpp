#pragma once
// Signed update manifests and the one address the host opens for a newer version.
//
// The relay serves version.json, so it can change every byte of it. The release key signs the
// manifest: a client takes every field from `signed`, the JSON text whose exact UTF-8 bytes the
// detached Ed25519 signature `signature` (standard base64) covers; the readable copies beside it
// are for clients that do not verify. The download address is the relay base plus a path, and
// must stay on that base's origin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kz::host {

struct UpdateManifest {
  std::string version;
  std::int64_t version_code = 0;
  std::string release_notes;
  std::optional<std::string> apk_url;
  std::optional<std::string> exe_url;
  std::optional<std::string> download_page;
};

// The fields of `signed_text` when the signature verifies under the public key (base64 of 32
// bytes) and the text holds a string `version` and an integral `version_code`; else nothing.
std::optional<UpdateManifest> verify_update_manifest(std::string_view signed_text, std::string_view signature_b64,
                                                     std::string_view public_key_b64);

// An http(s) address split strictly: lower-case scheme, a host name or IPv4 address (no user
// information, no IPv6, compared in lower case), a port (the scheme's default when none is
// given), and a path with its query made only of the characters RFC 3986 allows there. Anything
// else, including a fragment, is not an address.
struct WebAddress {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path_and_query;  // empty or starting with "/"

  bool same_origin(const WebAddress& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};
std::optional<WebAddress> parse_web_address(std::string_view text);

// A path of the manifest: "/" and at least one more character, never "//" (another host) or a
// backslash (which browsers read as "/").
bool is_download_path(std::string_view path);

// base + path when path is a download path and the result is an address on base's origin.
std::optional<std::string> download_address(std::string_view base, std::string_view path);

// The page asks the host to open the download of a newer version with a link to
//   kelvrane://app/update-download?base=<relay base>&signed=<signed text>&signature=<base64>
// (each value percent-encoded). The host opens nothing unless the manifest verifies under its own
// key, is newer than the running program and its exe_url (default "/Kelvrane-Zire.exe") stays on
// the base's origin.
inline constexpr std::string_view kUpdateDownloadPath = "/update-download";
bool is_update_download_uri(std::string_view uri);

struct UpdateTrust {
  std::string_view public_key_b64;
  std::int64_t own_version_code = 0;
};

struct UpdateDownload {
  std::optional<std::string> address;  // set when the download may be opened
  std::string refusal;                 // why not, otherwise
};
UpdateDownload update_download_address(std::string_view uri, const UpdateTrust& trust);

// The trust the executable is built with: the release key and its own version code.
UpdateTrust built_in_update_trust();

}  // namespace kz::host
