// The HTTP surface: health, rtc-config, CORS, unknown paths, malformed and oversized requests.

#include <filesystem>
#include <fstream>

#include "kz_version.h"
#include "limits.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;
namespace http = boost::beast::http;

// Sends HTTP requests to a running relay and checks status, headers and body, then starts the
// relay with bad arguments or a taken port and checks its exit status and error text. Fixture
// tests talk through `api`, while tests that need flags of their own start a RelayProcess. Similar
// cases are looped over, with a detail of the case printed on failure so it can be found. After
// malformed or oversized input, an ordinary health request shows that the relay still serves.
TEST_F(RelayTest, HealthNamesStorageProtocolAndVersion) {
  const HttpReply reply = api.http.get("/api/v1/health");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  const json health = reply.json();
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["storage"], store_label());
  EXPECT_EQ(health["protocol"], "MLS RFC 9420");
  EXPECT_EQ(health["version"], KZ_VERSION);
}

TEST_F(RelayTest, RtcConfigDefaultsToPublicStun) {
  const json config = api.http.get("/api/v1/rtc-config").json();
  EXPECT_EQ(config["self_hosted"], false);
  EXPECT_TRUE(config["ttl_secs"].is_number_integer());
  ASSERT_EQ(config["ice_servers"].size(), 2);
  for (const json& server : config["ice_servers"]) {
    // Expects `urls` to be a single string here; get<std::string>() throws on an array.
    EXPECT_TRUE(server["urls"].get<std::string>().starts_with("stun:"));
  }
}

TEST(RtcConfigTest, OperatorServersComeFromAFileAndFlags) {
  // The unique name keeps test runs going on at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / (unique_id("rtc") + ".json");
  // Both written to the file and compared with the answer, so the entry has to come through
  // unchanged, user name and credential included.
  const json turn{{"urls", {"turn:turn.example.org:3478"}}, {"username", "u"}, {"credential", "c"}};
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // relay starts and reads the file.
  std::ofstream(file) << json{{"ice_servers", {turn}}, {"ttl_secs", 3600}}.dump();
  RelayProcess relay({"--rtc-config", file.string(), "--ice-server", "stun:stun.example.org:3478"});
  const json config = HttpClient(relay.port()).get("/api/v1/rtc-config").json();
  // Removed ahead of the checks, so a failed ASSERT leaves no file behind.
  std::filesystem::remove(file);
  EXPECT_EQ(config["self_hosted"], true);
  EXPECT_EQ(config["ttl_secs"], 3600);
  ASSERT_EQ(config["ice_servers"].size(), 2);
  EXPECT_EQ(config["ice_servers"][0], turn);
  // Servers given by flag come after those from the file.
  EXPECT_EQ(config["ice_servers"][1]["urls"], "stun:stun.example.org:3478");
}

TEST_F(RelayTest, EveryApiAnswerAllowsAnyOrigin) {
  const std::vector<HttpReply> replies{
      api.http.get("/api/v1/health", {{"Origin", "kelvrane://app"}}),
      api.count_key_packages("nobody", "x"),        // 404
      api.send_to_mailbox("m", "", "x"),            // 401
      api.http.post("/api/v1/welcome/i", "{", {}),  // 400
      api.http.get("/api/v1/nothing-here"),         // 404
  };
  for (const HttpReply& reply : replies) {
    // Errors need the header as well: without it a browser hides the answer from the page, which
    // then cannot tell a 404 from a network failure.
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << reply.status;
    // Browsers reject a wildcard origin for requests with credentials, so the two headers do not
    // belong together.
    EXPECT_EQ(reply.header("access-control-allow-credentials"), "") << reply.status;
  }
}

TEST_F(RelayTest, PreflightAllowsTheMethodsAndCustomHeadersTheClientUses) {
  for (const char* target :
       {"/api/v1/keypackages", "/api/v1/mailbox/m/send", "/api/v1/blobs", "/api/v1/welcome/i?after_seq=0"}) {
    // A browser sends this OPTIONS request ahead of a cross-origin POST with a JSON body or custom
    // headers, and drops the POST if the answer does not allow it.
    const HttpReply reply = api.http.request(http::verb::options, target, "",
                                             {{"Origin", "https://guest.example"},
                                              {"Access-Control-Request-Method", "POST"},
                                              {"Access-Control-Request-Headers", "content-type,x-mailbox-auth"}});
    EXPECT_EQ(reply.status, 204) << target;
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << target;
    const std::string methods = reply.header("access-control-allow-methods");
    for (const char* method : {"GET", "POST"}) {
      EXPECT_NE(methods.find(method), std::string::npos) << target << " " << method;
    }
    const std::string headers = reply.header("access-control-allow-headers");
    // The request asks for two headers, yet all five must be listed, so an answer that just echoes
    // the request would fail.
    for (const char* header : {"Content-Type", "X-Inbox-Auth", "X-Inbox-Id", "X-Mailbox-Auth", "X-Mailbox-Id"}) {
      EXPECT_NE(headers.find(header), std::string::npos) << target << " " << header;
    }
  }
}

TEST_F(RelayTest, UnknownPathsAndWrongMethodsAreRefused) {
  // 404 is for paths the relay does not know, even when they merely extend a known one. 405 is for
  // known paths with another method, and HTTP requires `Allow` to list the right ones. A plain GET
  // on /ws gets 426 because that path needs an upgrade.
  const struct {
    http::verb method;
    const char* target;
    unsigned status;
    const char* allow;
  } cases[] = {
      {http::verb::get, "/api/v1/unknown", 404, ""},
      {http::verb::get, "/api/v2/health", 404, ""},
      {http::verb::get, "/api/v1/health/", 404, ""},
      {http::verb::get, "/api/v1/keypackages/i/count/extra", 404, ""},
      {http::verb::get, "/api/v1/mailbox/m", 404, ""},
      {http::verb::get, "/api/v1/mailbox/m/a/b/c/d/e/f", 404, ""},
      {http::verb::get, "/api", 404, ""},
      {http::verb::post, "/api/v1/health", 405, "GET, OPTIONS"},
      {http::verb::get, "/api/v1/keypackages", 405, "POST, OPTIONS"},
      {http::verb::get, "/api/v1/keypackages/i/claim", 405, "POST, OPTIONS"},
      {http::verb::post, "/api/v1/mailbox/m/messages", 405, "GET, OPTIONS"},
      {http::verb::delete_, "/api/v1/welcome/i", 405, "GET, POST, OPTIONS"},
      {http::verb::put, "/api/v1/blobs", 405, "POST, OPTIONS"},
      {http::verb::get, "/ws", 426, ""},
  };
  for (const auto& c : cases) {
    const HttpReply reply = api.http.request(c.method, c.target, "", {});
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.header("allow"), c.allow) << c.target;
  }
}

TEST_F(RelayTest, OversizedRequestsAreRefusedWithoutHarm) {
  const std::string send = "/api/v1/mailbox/m/send";
  // The filler alone reaches the limit; the JSON around it adds 17 bytes and takes the body over.
  const std::string big_json = R"({"ciphertext":")" + std::string(limits::kMaxJsonBodyBytes, 'x') + "\"}";
  const HttpReply too_large = api.http.post(send, big_json, {{"X-Mailbox-Auth", "a"}});
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.header("access-control-allow-origin"), "*");

  // The same without a declared length, in chunks.
  std::string chunked = "POST " + send +
                        " HTTP/1.1\r\nHost: x\r\nX-Mailbox-Auth: a\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
  // 64 * 1024 is 0x10000, the size written in hex before each chunk below; change both together.
  const std::string chunk(64 * 1024, 'x');
  // The `<=` adds the chunk that crosses the limit: a limit of 128 KiB would give rounds at 0, 64
  // and 128 KiB, so 192 KiB in all.
  for (std::size_t sent = 0; sent <= limits::kMaxJsonBodyBytes; sent += chunk.size()) {
    chunked += "10000\r\n" + chunk + "\r\n";
  }
  chunked += "0\r\n\r\n";
  EXPECT_TRUE(api.http.raw(chunked).starts_with("HTTP/1.1 413"));

  const std::string huge_header =
      "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(limits::kMaxHeaderBytes, 'p') + "\r\n\r\n";
  EXPECT_TRUE(api.http.raw(huge_header).starts_with("HTTP/1.1 431"));

  // Still unknown, so neither refused post stored anything or created the mailbox.
  EXPECT_EQ(api.fetch_mailbox("m", "a").status, 404);
  EXPECT_EQ(api.http.get("/api/v1/health").status, 200);
}

TEST_F(RelayTest, ABodyAnnouncedWithExpectContinueIsInvitedAndTaken) {
  // The body has 18 bytes, as declared. It is sent without waiting for the invitation, so the
  // interim 100 and the final 200 come back one after the other.
  const std::string answer = api.http.raw(
      "POST /api/v1/mailbox/m/send HTTP/1.1\r\nHost: x\r\nX-Mailbox-Auth: a\r\n"
      "Expect: 100-continue\r\nContent-Length: 18\r\n\r\n{\"ciphertext\":\"x\"}");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200")) << answer;
}

TEST_F(RelayTest, MalformedHttpGetsBadRequest) {
  // In turn: no proper request line, a method without a target, an unknown HTTP version, a length
  // that is not a number, and a header line without a colon.
  for (const char* bytes : {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/9.9\r\n\r\n",
                            "POST /api/v1/welcome/i HTTP/1.1\r\nContent-Length: x\r\n\r\n",
                            "GET /api/v1/health HTTP/1.1\r\nBad Header\r\n\r\n"}) {
    EXPECT_TRUE(api.http.raw(bytes).starts_with("HTTP/1.1 400")) << bytes;
  }
  EXPECT_EQ(api.http.get("/api/v1/health").status, 200);
}

TEST(CommandLineTest, InvalidFlagsStopWithUsage) {
  // 99999 is above 65535, the highest port, and the last case leaves out the flag's value.
  const std::vector<std::vector<std::string>> cases{
      {"--listen", "nowhere"}, {"--listen", "127.0.0.1:99999"},
      {"--ttl-hours", "0"},    {"--ttl-hours", "-3"},
      {"--ttl-hours", "soon"}, {"--web", "/no/such/folder"},
      {"--max-store-mb", "0"}, {"--rtc-config", "/no/such/file.json"},
      {"--frobnicate", "1"},   {"--listen"},
  };
  for (const auto& args : cases) {
    const ExitResult result = run_relay_to_exit(args);
    // Status 2 marks a command line that cannot be used; a relay that fails later, while starting,
    // exits with 1.
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_NE(result.stderr_text.find("usage:"), std::string::npos) << args[0];
  }
}

TEST(CommandLineTest, AnAddressInUseFailsToStart) {
  RelayProcess first;
  // `first` lives to the end of the test and holds the port. The arguments themselves are valid,
  // so this has to fail at listening and not with the usage text.
  const ExitResult second = run_relay_to_exit({"--listen", "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.stderr_text.find("cannot listen"), std::string::npos);
}

}  // namespace
}  // namespace kz::relay::test
