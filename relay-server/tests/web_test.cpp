// Serving the web folder: content types, caching, and paths that try to leave the folder.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the relay starts. Binary mode keeps the bytes unchanged.
  std::ofstream(path, std::ios::binary) << content;
}

// A web folder beside a secret file that no request may reach.
class WebFolder {
 public:
  WebFolder() : base_(fs::temp_directory_path() / unique_id("relay-web")) {
    write_file(root() / "index.html", "<!doctype html><title>Kelvrane Zire</title>");
    write_file(root() / "version.json", R"({"version":"1.0.0","version_code":13})");
    write_file(root() / "assets" / "app.js", "console.log(1)");
    // The explicit length is needed because the text starts with a NUL byte; without it the string
    // would be empty.
    write_file(root() / "assets" / "core.wasm", std::string("\0asm", 4));
    write_file(root() / "assets" / "style.CSS", "body{}");
    write_file(root() / "manual" / "index.html", "manual");
    write_file(root() / "file with space.txt", "spaced");
    write_file(base_ / "secret.txt", "secret");
    // The secret lies beside web/, not in it. This link and dir-out lead to it through names
    // inside the served folder, while link-in.js points to a file within the folder and must keep
    // working.
    fs::create_symlink(base_ / "secret.txt", root() / "link-out.txt");
    fs::create_directory_symlink(base_, root() / "dir-out");
    fs::create_symlink(root() / "assets" / "app.js", root() / "link-in.js");
  }
  // remove_all deletes the symlinks themselves and doesn't follow them, so dir-out pointing back
  // to base_ does no harm.
  ~WebFolder() { fs::remove_all(base_); }

  fs::path root() const { return base_ / "web"; }

 private:
  fs::path base_;
};

// The order of the members matters: the folder must exist before the relay gets its path, and the
// relay must be listening before the client asks for its port. Destruction runs the other way, so
// the relay stops before its files are deleted.
class WebTest : public ::testing::Test {
 protected:
  WebFolder folder;
  RelayProcess relay{{"--web", folder.root().string()}};
  HttpClient http{relay.port()};
};

TEST_F(WebTest, FilesAreServedWithTheirContentTypes) {
  // An empty cache entry expects no cache-control value. The table also fixes that a query string
  // doesn't change which file is found, that .CSS counts as .css, and that /manual answers 200
  // with the page itself, not a redirect.
  const struct {
    const char* target;
    const char* type;
    const char* cache;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "no-store"},
      {"/index.html", "text/html; charset=utf-8", "no-store"},
      {"/version.json", "application/json", "no-store"},
      {"/version.json?t=1712345678901", "application/json", "no-store"},
      {"/assets/app.js", "text/javascript; charset=utf-8", ""},
      {"/assets/core.wasm", "application/wasm", ""},
      {"/assets/style.CSS", "text/css; charset=utf-8", ""},
      {"/manual/", "text/html; charset=utf-8", "no-store"},
      {"/manual", "text/html; charset=utf-8", "no-store"},
      {"/file%20with%20space.txt", "text/plain; charset=utf-8", ""},
      {"/link-in.js", "text/javascript; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    const HttpReply reply = http.get(c.target);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.header("content-type"), c.type) << c.target;
    EXPECT_EQ(reply.header("cache-control"), c.cache) << c.target;
  }
  EXPECT_EQ(http.get("/assets/core.wasm").body, std::string("\0asm", 4));
}

// A page of the relay must not be framed by another site (clickjacking of the PIN and message
// fields), and no answer may be sniffed into something executable.
TEST_F(WebTest, DocumentsCarryAPolicyThatForbidsFramingAndNothingIsSniffed) {
  for (const char* target : {"/", "/index.html", "/manual/"}) {
    const HttpReply reply = http.get(target);
    const std::string policy = reply.header("content-security-policy");
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << target;
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << target;
    // These are substring checks, so the closing semicolon matters: it ends the directive, and a
    // further source such as 'unsafe-inline' added after 'wasm-unsafe-eval' would fail the test.
    EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos) << target;
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << target;
    // Decrypted documents are framed from blob: and nothing else; blob: is never fetched.
    EXPECT_NE(policy.find("frame-src blob:;"), std::string::npos) << target;
    EXPECT_NE(policy.find("connect-src 'self' https: wss: http://127.0.0.1:* ws://127.0.0.1:*;"), std::string::npos) << target;
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << target;
  }
  // Scripts, data, wasm and an API answer need the header too, not just the HTML documents above.
  for (const char* target : {"/assets/app.js", "/version.json", "/assets/core.wasm", "/api/v1/health"}) {
    EXPECT_EQ(http.get(target).header("x-content-type-options"), "nosniff") << target;
  }
}

TEST_F(WebTest, ThePageAndTheUpdateManifestCanBeReadFromOtherOrigins) {
  EXPECT_EQ(http.get("/version.json?t=1").header("access-control-allow-origin"), "*");
}

TEST_F(WebTest, HeadAnswersTheSizeWithoutTheBody) {
  const HttpReply reply = http.request(boost::beast::http::verb::head, "/assets/app.js", "", {});
  EXPECT_EQ(reply.status, 200);
  // console.log(1) is 14 bytes long, so HEAD must report the size that GET would send.
  EXPECT_EQ(reply.header("content-length"), "14");
  EXPECT_TRUE(reply.body.empty());
}

// The targets mix plain and percent-encoded dots (%2e), slashes (%2f) and backslashes (%5c), links
// that lead out, a folder without an index, a NUL byte and a broken escape. Even /./index.html is
// refused, though the file it names exists. Either 400 or 404 will do.
TEST_F(WebTest, NoPathLeavesTheFolder) {
  for (const char* target :
       {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/%2E%2E/secret.txt",
        "/..%2fsecret.txt", "/assets/..%5c..%5csecret.txt", "/link-out.txt", "/dir-out/secret.txt", "/missing.html",
        "/assets/", "/%00", "/%zz", "/./index.html"}) {
    const HttpReply reply = http.get(target);
    EXPECT_TRUE(reply.status == 404 || reply.status == 400) << target << " → " << reply.status;
    // The word also stands in several targets, so an error body that repeats the requested path
    // would fail here as well.
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
  }
  // Raw request lines that no well-behaved client would send.
  for (const char* line : {"GET ../secret.txt HTTP/1.1", "GET /../secret.txt HTTP/1.1", "GET //etc/passwd HTTP/1.1",
                           "GET /dir-out/../secret.txt HTTP/1.1"}) {
    // A Host header and the blank line complete the request, so that the odd path is what gets
    // judged.
    const std::string answer = http.raw(std::string(line) + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.find("secret\r"), std::string::npos) << line;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404") || answer.starts_with("HTTP/1.1 400")) << line;
  }
}

TEST_F(WebTest, OnlyReadingMethodsAreServed) {
  // The file exists, so the 405 comes from the method and not from a missing path.
  const HttpReply reply = http.post("/index.html", "x");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.header("allow"), "GET, HEAD");
}

// Uses plain TEST because the fixture would pass --web; without that flag even / has nothing to
// serve.
TEST(WebWithoutFolderTest, FilesAreNotFound) {
  RelayProcess relay;
  HttpClient http(relay.port());
  EXPECT_EQ(http.get("/").status, 404);
  EXPECT_EQ(http.get("/index.html").status, 404);
}

}  // namespace
}  // namespace kz::relay::test
