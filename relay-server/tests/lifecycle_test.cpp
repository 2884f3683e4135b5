// Start, expiry after the TTL, and the clean stop on SIGTERM.

#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

TEST(LifecycleTest, TheListeningLineNamesAddressStorageAndTtl) {
  RelayProcess relay;
  EXPECT_EQ(relay.listening_line(), "kelvrane-relay listening on http://127.0.0.1:" + std::to_string(relay.port()) +
                                        " (" + store_label() + ", TTL 24 h)");
}

TEST(LifecycleTest, SigtermClosesOpenConnectionsAndExitsCleanly) {
  RelayProcess relay;
  WsClient channel(relay.port());
  channel.send({{"op", "ping"}});
  ASSERT_TRUE(channel.next());
  // A keep-alive HTTP connection that sits idle must not hold up the stop either.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket idle(ioc);
  idle.connect({boost::asio::ip::make_address("127.0.0.1"), relay.port()});
  boost::asio::write(idle, boost::asio::buffer(std::string_view("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string answer;
  boost::asio::read_until(idle, boost::asio::dynamic_buffer(answer), "\r\n\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200"));

  // The channel answers the relay's close while the process stops.
  auto channel_closed = std::async(std::launch::async, [&] { return channel.wait_closed(10s); });
  EXPECT_EQ(relay.terminate(), 0);
  EXPECT_TRUE(channel_closed.get());
  boost::system::error_code ec;
  boost::asio::read(idle, boost::asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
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

TEST(LifecycleTest, SilentLiveChannelsAreClosedWhilePingingOnesStay) {
  RelayProcess relay({"--idle-secs", "1"});
  WsClient silent(relay.port());
  WsClient pinging(relay.port());
  for (int i = 0; i < 8; ++i) {
    pinging.send({{"op", "ping"}});
    ASSERT_TRUE(pinging.next()) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(silent.wait_closed());
  pinging.send({{"op", "ping"}});
  const auto pong = pinging.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["type"], "pong");
}

}  // namespace
}  // namespace kz::relay::test
