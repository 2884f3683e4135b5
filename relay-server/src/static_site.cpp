/*
 * Turns a decoded request path into a file below the web root and answers with its bytes and
 * headers. serve() relies on resolve(), which first refuses suspicious text, then lets the file
 * system follow links and checks where the result really lies. A refused path, a missing file and
 * one that cannot be opened all get the same 404.
 */
#include "static_site.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace kz::relay {
namespace {

namespace fs = std::filesystem;

// Keys are lower case with their dot. Keep the array size equal to the number of rows: a spare row
// would hold an empty key, which a file without an extension would match, getting an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".wasm", "application/wasm"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".pdf", "application/pdf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".webm", "video/webm"},
}};

// The app page's own policy (its meta element) plus what only a header can say: no other site
// may frame the UI, which would let it overlay the PIN or message fields.
constexpr std::string_view kDocumentPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
    "style-src-attr 'unsafe-inline'; img-src 'self' blob: data:; media-src 'self' blob:; frame-src blob:; "
    "connect-src 'self' https: wss: http://127.0.0.1:* ws://127.0.0.1:*; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

bool is_document(std::string_view content_type) { return content_type.starts_with("text/html"); }

// Documents that must always be fetched fresh: the entry page and the update manifest.
bool is_uncached(const fs::path& file) {
  const std::string name = file.filename().string();
  return name == "index.html" || name == "version.json";
}

bool has_unsafe_part(std::string_view path) {
  // A NUL would cut the name short once it is passed on as a C string.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return true;
  }
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Whole parts are compared, so "/a/../b" is refused while "/a..b" passes. Empty parts, such as
    // the one before the leading slash, are allowed.
    if (part == "." || part == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

bool lies_within(const fs::path& root, const fs::path& file) {
  // Compares path components, not characters: /srv/web does not contain /srv/web2/x, though the
  // text is a prefix. Both paths must be canonical. A file path shorter than the root leaves
  // root_end before the end and fails.
  const auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return root_end == root.end();
}

}  // namespace

std::string_view content_type_for(const fs::path& file) {
  std::string extension = file.extension().string();
  // Lets "LOGO.PNG" match ".png". The parameter is unsigned char because std::tolower is undefined
  // for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kContentTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

StaticSite::StaticSite(std::optional<fs::path> root) {
  // resolve() compares against this path, so it must be free of links and dots. This overload of
  // canonical() throws when the folder does not exist.
  if (root) root_ = fs::canonical(*root);
}

std::optional<fs::path> StaticSite::resolve(std::string_view path) const {
  if (!root_ || path.empty() || path.front() != '/' || has_unsafe_part(path)) return std::nullopt;
  // Without its slash the path is joined below the root. "//x" still leaves an absolute "/x", for
  // which operator/ drops the root; lies_within() then refuses the result unless it lies in the
  // folder.
  std::string relative(path.substr(1));
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  std::error_code ec;
  fs::path file = fs::canonical(*root_ / relative, ec);
  // Handles a folder named without a trailing slash. The index file is made canonical again
  // because it may itself be a link.
  if (!ec && fs::is_directory(file, ec)) file = fs::canonical(file / "index.html", ec);
  // canonical() has followed every symbolic link, so this also stops links leading out.
  if (ec || !lies_within(*root_, file) || !fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

Response StaticSite::serve(std::string_view path, const Request& request) const {
  const std::optional<fs::path> file = resolve(path);
  http::file_body::value_type body;
  beast::error_code ec;
  if (file) body.open(file->c_str(), beast::file_mode::scan, ec);
  if (!file || ec) return text_response(http::status::not_found, "not found");

  const auto decorate = [&](auto& response) {
    const std::string_view type = content_type_for(*file);
    response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    if (is_document(type)) {
      response.set("Content-Security-Policy", beast::string_view(kDocumentPolicy.data(), kDocumentPolicy.size()));
    }
    if (is_uncached(*file)) response.set(http::field::cache_control, "no-store");
  };
  // HEAD must announce the size that GET would send, so it is taken from the opened file;
  // prepare_payload() would count the empty string body.
  if (request.method() == http::verb::head) {
    StringResponse response{http::status::ok, 11};
    decorate(response);
    response.content_length(body.size());
    return response;
  }
  // The file body can only be moved, so it is built in place: the first tuple makes the body, the
  // second the header.
  FileResponse response{std::piecewise_construct, std::make_tuple(std::move(body)),
                        std::make_tuple(http::status::ok, 11)};
  decorate(response);
  response.prepare_payload();
  return response;
}

}  // namespace kz::relay
