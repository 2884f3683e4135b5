#pragma once
// Maps a request's method and target to what the relay does with it. Path parts are split
// before they are percent-decoded, so an encoded "/" stays inside its id.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kz::relay {

enum class Method { get, head, post, options, other };

namespace route {

struct Health {};
struct RtcConfig {};
struct PublishKeyPackages {};
struct CountKeyPackages {
  std::string inbox_id;
};
struct ClaimKeyPackage {
  std::string inbox_id;
};
struct PostWelcome {
  std::string inbox_id;
};
// Which part of a queue a fetch wants: the items after `after_seq`, at most `limit` of them
// (0: all, as clients that do not page expect).
struct Page {
  std::uint64_t after_seq = 0;
  std::size_t limit = 0;
};
struct FetchWelcomes {
  std::string inbox_id;
  Page page;
};
struct SendToMailbox {
  std::string mailbox_id;
};
struct FetchMailbox {
  std::string mailbox_id;
  Page page;
};
struct UploadBlob {};
struct DownloadBlob {
  std::string blob_id;
};
// OPTIONS on anything under /api/.
struct Preflight {};
// The live channel's path; only a WebSocket upgrade is served there.
struct LiveChannel {};
// A file of the web folder: the decoded path, starting with "/".
struct StaticFile {
  std::string path;
};
// The request cannot be served: status and a short text. `allow` lists the methods a known
// path takes when the method was wrong.
struct Reject {
  unsigned status = 404;
  std::string text;
  std::string allow;
};

}  // namespace route

using Route = std::variant<route::Health, route::RtcConfig, route::PublishKeyPackages, route::CountKeyPackages,
                           route::ClaimKeyPackage, route::PostWelcome, route::FetchWelcomes, route::SendToMailbox,
                           route::FetchMailbox, route::UploadBlob, route::DownloadBlob, route::Preflight,
                           route::LiveChannel, route::StaticFile, route::Reject>;

[[nodiscard]] Route parse_route(Method method, std::string_view target);

// RFC 3986 percent-decoding; none for a malformed escape or an encoded NUL.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// Whether a request to this target carries a blob (and may be as large as one).
[[nodiscard]] bool is_blob_upload(Method method, std::string_view target);

}  // namespace kz::relay
