/*
 * Turns a method and a raw request target into one Route value, without I/O or state that outlasts
 * the call. parse_route cuts off the query, then tries the live channel, the versioned API, the
 * rest of /api and last the web folder. Versioned paths go to ApiRouter, which splits them at
 * slashes, matches the number of parts and the fixed words, and then checks id, method and paging
 * numbers where the route has them. Failures come back as a Reject value. The views point into the
 * caller's target, so text that a Route keeps is copied into strings.
 */
#include "route.hpp"

#include <charconv>
#include <vector>

#include "ids.hpp"

namespace kz::relay {
namespace {

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::string_view kApiV1Prefix = "/api/v1/";
constexpr std::size_t kMaxApiParts = 4;

// Answers -1 for a character that is no hex digit, which percent_decode turns into a failure; 'c'
// and 'C' both give 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Target {
  std::string_view path;
  std::string_view query;
};

// Cuts at the first '?' and drops it: "/a?b?c" gives "/a" and "b?c". Both views are valid only as
// long as the target's text is.
Target split_target(std::string_view target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

// A query parameter holding a decimal number: `fallback` when absent, none when malformed.
std::optional<std::uint64_t> query_number(std::string_view query, std::string_view name, std::uint64_t fallback) {
  // The loop reads the whole query, so the last of several equal names wins: "limit=5&limit=7"
  // gives 7. One malformed occurrence fails the call even when another is good.
  std::uint64_t number = fallback;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // Names are compared as sent, without decoding; a pair without '=' counts as a name alone, and
    // is malformed if it is the wanted one.
    if (pair.substr(0, eq) != name) continue;
    if (eq == std::string_view::npos) return std::nullopt;
    const std::optional<std::string> value = percent_decode(pair.substr(eq + 1));
    if (!value || value->empty()) return std::nullopt;
    const char* end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, number);
    // The number must fill the whole value and fit 64 bits, so "12x", "-1" and an overflowing
    // value are refused instead of being cut short.
    if (ec != std::errc{} || ptr != end) return std::nullopt;
  }
  return number;
}

route::Reject not_found() { return {404, "not found", {}}; }

route::Reject wrong_method(std::string allow) { return {405, "method not allowed", std::move(allow)}; }

class ApiRouter {
 public:
  ApiRouter(Method method, std::string_view rest, std::string_view query) : method_(method), query_(query) {
    parts_.reserve(kMaxApiParts + 1);
    // Stops after five parts, which bounds the work on a target full of slashes while still
    // telling a too long path from a valid one. There is at least one part, empty for "/api/v1/",
    // so route() may read the first unchecked. A trailing slash adds an empty part: "health/" has
    // two and matches nothing.
    while (parts_.size() <= kMaxApiParts) {
      const std::size_t slash = rest.find('/');
      parts_.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  Route route() const {
    // Comes before the path is looked at, so a preflight is answered for unknown paths and invalid
    // ids too.
    if (method_ == Method::options) return route::Preflight{};
    const std::string_view area = parts_[0];
    const std::size_t n = parts_.size();
    if (n == 1 && area == "health") return only(Method::get, route::Health{});
    if (n == 1 && area == "rtc-config") return only(Method::get, route::RtcConfig{});
    if (n == 1 && area == "keypackages") return only(Method::post, route::PublishKeyPackages{});
    if (n == 1 && area == "blobs") return only(Method::post, route::UploadBlob{});
    if (n == 2 && area == "blobs") {
      return with_id("blob", [&](std::string id) { return only(Method::get, route::DownloadBlob{std::move(id)}); });
    }
    if (n == 2 && area == "welcome") {
      return with_id("inbox", [&](std::string id) -> Route {
        if (method_ == Method::post) return route::PostWelcome{std::move(id)};
        // The method is checked before the paging numbers, so a wrong method gets 405 even with a
        // malformed query; an invalid id was refused with 400 before that.
        if (method_ != Method::get) return wrong_method("GET, POST, OPTIONS");
        return with_page([&](route::Page page) { return route::FetchWelcomes{std::move(id), page}; });
      });
    }
    if (n == 3 && area == "keypackages" && parts_[2] == "count") {
      return with_id("inbox",
                     [&](std::string id) { return only(Method::get, route::CountKeyPackages{std::move(id)}); });
    }
    if (n == 3 && area == "keypackages" && parts_[2] == "claim") {
      return with_id("inbox",
                     [&](std::string id) { return only(Method::post, route::ClaimKeyPackage{std::move(id)}); });
    }
    if (n == 3 && area == "mailbox" && parts_[2] == "send") {
      return with_id("mailbox",
                     [&](std::string id) { return only(Method::post, route::SendToMailbox{std::move(id)}); });
    }
    if (n == 3 && area == "mailbox" && parts_[2] == "messages") {
      return with_id("mailbox", [&](std::string id) -> Route {
        if (method_ != Method::get) return wrong_method("GET, OPTIONS");
        return with_page([&](route::Page page) { return route::FetchMailbox{std::move(id), page}; });
      });
    }
    return not_found();
  }

 private:
  // The route is already built when the method is checked and is dropped on a mismatch. The allow
  // text covers GET and POST alone, so a route taking both writes its own.
  Route only(Method method, Route route) const {
    if (method_ == method) return route;
    return wrong_method(method == Method::get ? "GET, OPTIONS" : "POST, OPTIONS");
  }

  // Decodes and checks the id in the second part, then builds the route from it.
  template <typename Make>
  Route with_id(std::string_view what, const Make& make) const {
    // Reads the second part, so callers must have checked that there are at least two. The id is
    // validated after decoding, in the form in which the route carries it.
    std::optional<std::string> id = percent_decode(parts_[1]);
    if (!id || !is_valid_id(*id)) return route::Reject{400, "invalid " + std::string(what) + " id", {}};
    return make(std::move(*id));
  }

  template <typename Make>
  Route with_page(const Make& make) const {
    const std::optional<std::uint64_t> after_seq = query_number(query_, "after_seq", 0);
    if (!after_seq) return route::Reject{400, "invalid after_seq", {}};
    const std::optional<std::uint64_t> limit = query_number(query_, "limit", 0);
    if (!limit) return route::Reject{400, "invalid limit", {}};
    return make(route::Page{*after_seq, static_cast<std::size_t>(*limit)});
  }

  Method method_;
  std::string_view query_;
  std::vector<std::string_view> parts_;
};

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65,
    // the letter A. Decoding happens once, so "%2541" becomes "%41", and '+' stays a plus.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out.push_back(decoded);
    i += 2;
  }
  return out;
}

Route parse_route(Method method, std::string_view target) {
  const auto [path, query] = split_target(target);
  if (path.empty() || path.front() != '/') return route::Reject{400, "bad request target", {}};
  if (path == "/ws") return route::LiveChannel{};
  // Must come before the shorter /api/ test, which these paths would match as well.
  if (path.starts_with(kApiV1Prefix)) {
    return ApiRouter(method, path.substr(kApiV1Prefix.size()), query).route();
  }
  // Keeps unknown API paths, including "/api/v1" without a slash, from being looked up as files.
  if (path.starts_with(kApiPrefix) || path == "/api") {
    if (method == Method::options) return route::Preflight{};
    return not_found();
  }
  if (method != Method::get && method != Method::head) return wrong_method("GET, HEAD");
  // Decoded before the static site checks it, so "%2e%2e" reaches that check as "..".
  std::optional<std::string> decoded = percent_decode(path);
  if (!decoded) return route::Reject{400, "bad path", {}};
  return route::StaticFile{std::move(*decoded)};
}

bool is_blob_upload(Method method, std::string_view target) {
  // Compares the undecoded path, as the router does, and ignores a query, so both agree on which
  // requests are uploads.
  return method == Method::post && split_target(target).path == "/api/v1/blobs";
}

}  // namespace kz::relay
