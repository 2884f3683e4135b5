// The request-route parser on its own: which target means what.

#include <gtest/gtest.h>

#include "route.hpp"

namespace kz::relay {
namespace {

// Fixes the decoder's rules: hex digits in either case, "+" left as it is, and no value at all for
// a cut-off escape, a non-hex digit or an encoded NUL byte. Decoding yields raw bytes, so %C3%A4
// becomes the two UTF-8 bytes of one letter.
TEST(PercentDecodeTest, DecodesEscapesAndRejectsMalformedOnes) {
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%2F%2f", "//"},
      {"%C3%A4", "\xC3\xA4"},
      {"+", "+"},
      {"", ""},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"abc%", std::nullopt},
      {"%G0", std::nullopt},
      {"%00", std::nullopt},
  };
  // An empty result and no result are different here: "" decodes to an empty string, "%" to
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(ParseRouteTest, ApiTargetsCarryTheirDecodedIdsAndCursor) {
  // The id must be decoded after the target is split. Decoded first, %2F would add a path segment
  // and %3F would start the query too early. The unknown parameter x is ignored.
  auto route = parse_route(Method::get, "/api/v1/mailbox/a%2Fb%3Fc/messages?x=1&after_seq=42&limit=7");
  ASSERT_TRUE(std::holds_alternative<route::FetchMailbox>(route));
  EXPECT_EQ(std::get<route::FetchMailbox>(route).mailbox_id, "a/b?c");
  EXPECT_EQ(std::get<route::FetchMailbox>(route).page.after_seq, 42);
  EXPECT_EQ(std::get<route::FetchMailbox>(route).page.limit, 7);

  route = parse_route(Method::get, "/api/v1/welcome/inbox");
  ASSERT_TRUE(std::holds_alternative<route::FetchWelcomes>(route));
  // Without a query both page fields are 0.
  EXPECT_EQ(std::get<route::FetchWelcomes>(route).page.after_seq, 0);
  EXPECT_EQ(std::get<route::FetchWelcomes>(route).page.limit, 0);

  route = parse_route(Method::post, "/api/v1/keypackages/%C3%A4/claim");
  ASSERT_TRUE(std::holds_alternative<route::ClaimKeyPackage>(route));
  EXPECT_EQ(std::get<route::ClaimKeyPackage>(route).inbox_id, "\xC3\xA4");

  route = parse_route(Method::get, "/index.html?v=2");
  ASSERT_TRUE(std::holds_alternative<route::StaticFile>(route));
  // The query is cut off, so the path names just the file.
  EXPECT_EQ(std::get<route::StaticFile>(route).path, "/index.html");
}

// Compares only which alternative the route holds; the test above checks the contents. The
// expected index comes from a Route built on the spot, so reordering the alternatives does not
// break the table.
TEST(ParseRouteTest, EachTargetMapsToOneKind) {
  const struct {
    Method method;
    const char* target;
    std::size_t kind;
  } cases[] = {
      {Method::get, "/api/v1/health", Route(route::Health{}).index()},
      {Method::get, "/api/v1/rtc-config", Route(route::RtcConfig{}).index()},
      {Method::post, "/api/v1/keypackages", Route(route::PublishKeyPackages{}).index()},
      {Method::get, "/api/v1/keypackages/i/count", Route(route::CountKeyPackages{}).index()},
      {Method::post, "/api/v1/welcome/i", Route(route::PostWelcome{}).index()},
      {Method::post, "/api/v1/mailbox/m/send", Route(route::SendToMailbox{}).index()},
      {Method::post, "/api/v1/blobs", Route(route::UploadBlob{}).index()},
      {Method::get, "/api/v1/blobs/b", Route(route::DownloadBlob{}).index()},
      {Method::options, "/api/v1/anything/at/all", Route(route::Preflight{}).index()},
      {Method::get, "/ws", Route(route::LiveChannel{}).index()},
      {Method::get, "/ws?token=1", Route(route::LiveChannel{}).index()},
      {Method::head, "/", Route(route::StaticFile{}).index()},
      {Method::get, "", Route(route::Reject{}).index()},
      {Method::get, "relative", Route(route::Reject{}).index()},
      {Method::get, "http://host/api/v1/health", Route(route::Reject{}).index()},
      {Method::get, "/api/v1/blobs/", Route(route::Reject{}).index()},
      {Method::get, "/api/v1/welcome/i?after_seq=1x", Route(route::Reject{}).index()},
      {Method::get, "/api/v1/mailbox/m/messages?limit=-1", Route(route::Reject{}).index()},
      {Method::get, "/api/v1/welcome/i?after_seq=18446744073709551616", Route(route::Reject{}).index()},
      {Method::other, "/index.html", Route(route::Reject{}).index()},
  };
  // The rejected rows mark the edges: a target has to begin with a slash, an id may not be empty,
  // and a number may have neither a sign nor trailing characters. 18446744073709551616 is 2^64,
  // one more than 64 bits can hold, and must be refused instead of wrapping to 0. OPTIONS under
  // the API matches whatever path follows.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_route(c.method, c.target).index(), c.kind) << c.target;
  }
}

// Both method and path have to match. A query may follow the path, but a further segment may not,
// so "/api/v1/blobs/x" does not count as an upload.
TEST(ParseRouteTest, OnlyTheBlobUploadTakesALargeBody) {
  EXPECT_TRUE(is_blob_upload(Method::post, "/api/v1/blobs"));
  EXPECT_TRUE(is_blob_upload(Method::post, "/api/v1/blobs?x"));
  EXPECT_FALSE(is_blob_upload(Method::get, "/api/v1/blobs"));
  EXPECT_FALSE(is_blob_upload(Method::post, "/api/v1/blobs/x"));
  EXPECT_FALSE(is_blob_upload(Method::post, "/api/v1/mailbox/m/send"));
}

}  // namespace
}  // namespace kz::relay
