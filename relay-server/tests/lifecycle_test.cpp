// Start, expiry after the TTL, and the clean stop on SIGTERM.

#include <thread>

#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

TEST(LifecycleTest, TheListeningLineNamesAddressStorageAndTtl) {
  RelayProcess relay;
  EXPECT_EQ(relay.listening_line(),
            "kelvrane-relay listening on http://127.0.0.1:" + std::to_string(relay.port()) +
                " (RAM-Only, TTL 24 h)");
}

TEST(LifecycleTest, SigtermClosesOpenConnectionsAndExitsCleanly) {
  RelayProcess relay;
  WsClient channel(relay.port());
  channel.send({{"op", "ping"}});
  ASSERT_TRUE(channel.next());
  // A keep-alive HTTP connection that sits idle must not hold up the stop either.
  HttpClient(relay.port()).raw("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(relay.terminate(), 0);
  EXPECT_TRUE(channel.wait_closed());
}

TEST(LifecycleTest, EverythingExpiresAfterTheTtl) {
  constexpr double kTtlHours = 1.0 / 3600;  // one second
  RelayProcess relay({"--ttl-hours", std::to_string(kTtlHours)});
  RelayClient api(relay.port());
  const std::string inbox = unique_id("inbox");
  const std::string mailbox = unique_id("mailbox");
  ASSERT_EQ(api.publish_key_packages(inbox, "inbox-auth", {"kp"}).status, 200);
  ASSERT_EQ(api.post_welcome(inbox, "welcome").status, 200);
  ASSERT_EQ(api.send_to_mailbox(mailbox, "mailbox-auth", "message").status, 200);
  const std::string blob_id =
      api.upload_blob("blob", {{"X-Inbox-Id", inbox}, {"X-Inbox-Auth", "inbox-auth"}}).json()["blob_id"];
  ASSERT_EQ(api.download_blob(blob_id).status, 200);

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  EXPECT_TRUE(api.fetch_welcomes(inbox, "inbox-auth").json()["messages"].empty());
  const HttpReply mail = api.fetch_mailbox(mailbox, "mailbox-auth");
  // Gone: either the mailbox is still known but empty, or the sweep has dropped it too.
  EXPECT_TRUE(mail.status == 404 || (mail.status == 200 && mail.json()["messages"].empty()))
      << mail.status << " " << mail.body;
  EXPECT_EQ(api.download_blob(blob_id).status, 404);
  // Key packages and the inbox binding are not subject to the TTL.
  EXPECT_EQ(api.claim_key_package(inbox).json()["key_package"], "kp");
  EXPECT_EQ(api.count_key_packages(inbox, "someone-else").status, 403);
}

}  // namespace
}  // namespace kz::relay::test
