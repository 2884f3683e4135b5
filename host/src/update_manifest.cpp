/*
 * Decides whether an update link from the page may be opened, and at which address.
 * update_download_address drives it: the link's path is checked, its query decoded, the manifest
 * verified and compared with the running version code, and the address built from the relay base
 * and the manifest's path. A stage runs only when the one before it passed, so JSON is parsed only
 * once its signature has verified. The same strict address parser reads the base and then the
 * joined result. Calls share no state of their own, and a refusal comes back as an empty optional
 * or a short reason.
 */
#include "update_manifest.hpp"

#include <sodium.h>

#include <array>
#include <cctype>
#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "app_origin.hpp"
#include "kz_release_key.h"
#include "kz_version.h"

namespace kz::host {
namespace {

// Succeeds only for text that decodes to exactly N bytes. Given an end pointer, libsodium stops at
// the first foreign character and still reports success, so the end has to be compared with the
// end of the text. The length test catches a result that is too short.
template <std::size_t N>
bool decode_base64(std::string_view text, std::array<unsigned char, N>& out) {
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  return end == text.data() + text.size() && length == N;
}

// A value of another type counts as absent, so an exe_url of 5 gives nothing instead of throwing.
std::optional<std::string> optional_text(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool is_path_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

bool valid_escapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Two hex digits must follow: in "%4" i + 2 equals the size and fails, while "%41" passes and
    // is skipped whole.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// The query of an app URI as decoded name/value pairs; a repeated name or a bad escape gives nothing.
std::optional<std::map<std::string, std::string>> query_of(std::string_view uri) {
  const auto question = uri.find('?');
  if (question == std::string_view::npos) return std::map<std::string, std::string>{};
  auto query = uri.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = part.find('=');
    const auto name = percent_decode(part.substr(0, eq));
    const auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    // Names are compared after decoding. emplace refuses one already present, so
    // "signed=a&signed=b" is rejected instead of one value being picked silently.
    if (!name || !value || !fields.emplace(*name, *value).second) return std::nullopt;
  }
  return fields;
}

}  // namespace

std::optional<UpdateManifest> verify_update_manifest(std::string_view signed_text, std::string_view signature_b64,
                                                     std::string_view public_key_b64) {
  // A repeated call returns 1, not 0, so only a negative result means failure.
  if (sodium_init() < 0) return std::nullopt;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  if (!decode_base64(public_key_b64, public_key) || !decode_base64(signature_b64, signature)) return std::nullopt;
  if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), public_key.data()) != 0) {
    return std::nullopt;
  }
  // With exceptions switched off, malformed JSON yields a discarded value, which the object test
  // then turns away.
  const auto doc = nlohmann::json::parse(signed_text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto version = doc.find("version");
  const auto code = doc.find("version_code");
  if (version == doc.end() || !version->is_string()) return std::nullopt;
  if (code == doc.end() || !code->is_number_integer()) return std::nullopt;
  UpdateManifest manifest;
  manifest.version = version->get<std::string>();
  manifest.version_code = code->get<std::int64_t>();
  manifest.release_notes = optional_text(doc, "release_notes").value_or("");
  manifest.apk_url = optional_text(doc, "apk_url");
  manifest.exe_url = optional_text(doc, "exe_url");
  manifest.download_page = optional_text(doc, "download_page");
  return manifest;
}

std::optional<WebAddress> parse_web_address(std::string_view text) {
  WebAddress address;
  std::uint16_t default_port = 0;
  if (text.starts_with("https://")) {
    address.scheme = "https";
    default_port = 443;
  } else if (text.starts_with("http://")) {
    address.scheme = "http";
    default_port = 80;
  } else {
    return std::nullopt;
  }
  auto rest = text.substr(address.scheme.size() + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  const auto colon = authority.find(':');
  std::string host;
  for (const char c : authority.substr(0, colon)) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!is_host_char(lower)) return std::nullopt;  // '@' (user information), '[', '%', '\\', spaces…
    host += lower;
  }
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos) {
    return std::nullopt;
  }
  address.host = std::move(host);
  address.port = default_port;
  if (colon != std::string_view::npos) {
    const auto digits = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops quietly at a foreign character, so the end is checked too: "80:90" fails
    // there, and 65536 fails the range test.
    if (digits.empty() || digits.size() > 5 || error != std::errc{} || end != digits.data() + digits.size() ||
        value == 0 || value > 65535) {
      return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(value);
  }

  if (!rest.empty() && rest.front() != '/') return std::nullopt;  // a query straight after the host
  for (const char c : rest) {
    if (!is_path_char(c)) return std::nullopt;  // '#', '\\', white space, control and non-ASCII bytes
  }
  if (!valid_escapes(rest)) return std::nullopt;
  address.path_and_query = std::string(rest);
  return address;
}

bool is_download_path(std::string_view path) {
  return path.size() > 1 && path.front() == '/' && path[1] != '/' && path.find('\\') == std::string_view::npos;
}

std::optional<std::string> download_address(std::string_view base, std::string_view path) {
  const auto origin = parse_web_address(base);
  if (!origin || !is_download_path(path)) return std::nullopt;
  std::string joined(base);
  if (joined.ends_with('/')) joined.pop_back();
  joined += path;
  // The joined text is parsed anew, so the origin is judged on the very address that is returned.
  const auto target = parse_web_address(joined);
  if (!target || !target->same_origin(*origin)) return std::nullopt;
  return joined;
}

bool is_update_download_uri(std::string_view uri) {
  if (!is_app_uri(uri)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  const auto path = rest.substr(0, rest.find_first_of("?#"));
  // The raw path must match whole: "/update-download?base=x" does, "/update-download/" does not.
  return path == kUpdateDownloadPath;
}

UpdateDownload update_download_address(std::string_view uri, const UpdateTrust& trust) {
  if (!is_update_download_uri(uri)) return {std::nullopt, "not an update download"};
  const auto fields = query_of(uri);
  if (!fields) return {std::nullopt, "malformed query"};
  // A missing field reads as empty text, which then fails as a signature or a base. The views
  // point into fields, so the map must outlive them.
  const auto field = [&](const char* name) -> std::string_view {
    const auto it = fields->find(name);
    return it == fields->end() ? std::string_view{} : std::string_view(it->second);
  };
  const auto manifest = verify_update_manifest(field("signed"), field("signature"), trust.public_key_b64);
  if (!manifest) return {std::nullopt, "manifest not signed by the release key"};
  // Equal codes are refused too: a program with code 41 accepts 42 but not 41.
  if (manifest->version_code <= trust.own_version_code) return {std::nullopt, "manifest is not newer"};
  auto address = download_address(field("base"), manifest->exe_url.value_or("/Kelvrane-Zire.exe"));
  if (!address) return {std::nullopt, "download address leaves the relay's origin"};
  return {std::move(address), {}};
}

UpdateTrust built_in_update_trust() { return {KZ_UPDATE_PUBLIC_KEY, KZ_VERSION_CODE}; }

}  // namespace kz::host
