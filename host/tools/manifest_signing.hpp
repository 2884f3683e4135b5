#pragma once
// Signing of update manifests with the release key (kz-release-key, and the tests' own keys).

#include <array>
#include <string>
#include <string_view>

namespace kz::host {

// The 32-byte seed of an Ed25519 key pair; the key file holds its standard base64 and a newline.
using ReleaseSeed = std::array<unsigned char, 32>;

ReleaseSeed generate_release_seed();
// The seed of a key file's text (surrounding white space allowed); throws std::runtime_error.
ReleaseSeed parse_release_seed(std::string_view key_file_text);
std::string release_key_file_text(const ReleaseSeed& seed);
// Standard base64 of the public key, the form builds take (KZ_UPDATE_PUBLIC_KEY).
std::string release_public_key(const ReleaseSeed& seed);

// The signed form of a manifest: its fields (version, version_code, release_notes, apk_url,
// exe_url, download_page; a `signed` and `signature` already there are replaced) in that order as
// readable copies, then `signed` (their compact JSON text) and `signature` over that text's
// bytes. Throws std::runtime_error for an unknown field, a missing version or version code, or a
// URL field that is not a download path.
std::string sign_manifest(std::string_view manifest_json, const ReleaseSeed& seed);

}  // namespace kz::host
