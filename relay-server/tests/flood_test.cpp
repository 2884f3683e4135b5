// Per-client limits: one address that floods is held back while other addresses are served.

#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

// Loopback addresses play distinct clients.
constexpr const char* kFlooder = "127.0.0.2";
constexpr const char* kNeighbour = "127.0.0.3";

TEST(FloodTest, RequestsOverTheRateAreRefusedOnlyForTheirAddress) {
  RelayProcess relay({"--requests-per-sec", "1"});
  const HttpClient flooder(relay.port(), kFlooder);
  const HttpClient neighbour(relay.port(), kNeighbour);
  // The burst allowance is a hundred requests; the rest of the flood is refused.
  unsigned refused = 0;
  // With 100 requests of burst and one more earned each second, a loop lasting t seconds sees
  // about 130 - 100 - t refusals. The bound of 10 therefore holds as long as the loop takes less
  // than about 20 seconds.
  for (int i = 0; i < 130; ++i) {
    const HttpReply reply = flooder.get("/api/v1/health");
    if (reply.status == 429) {
      ++refused;
      EXPECT_EQ(reply.body, "too many requests, slow down");
    }
  }
  EXPECT_GE(refused, 10U);
  // Asked once the flooder's allowance is spent, so a counter shared by all addresses would fail
  // here.
  EXPECT_EQ(neighbour.get("/api/v1/health").status, 200);
}

TEST(FloodTest, ConnectionsOverTheCapAreClosedOnlyForTheirAddress) {
  RelayProcess relay({"--max-conns-per-client", "4"});
  std::vector<std::unique_ptr<WsClient>> held;
  // WsClient owns an io_context and so cannot be moved; the unique_ptr lets a vector hold it and
  // lets pop_back close exactly one connection.
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<WsClient>(relay.port(), "/ws", kFlooder));
  // The fifth connection gets no HTTP answer at all, so the client throws instead of returning a
  // status.
  EXPECT_THROW(HttpClient(relay.port(), kFlooder).get("/api/v1/health"), std::runtime_error);
  EXPECT_EQ(HttpClient(relay.port(), kNeighbour).get("/api/v1/health").status, 200);
  // A closed connection frees its place.
  held.pop_back();
  HttpReply reply;
  // The relay learns of the closed socket a little later, so this retries up to 50 times with 20
  // ms pauses, about a second in all. A fresh reply has status 0, which lets the loop start.
  for (int attempt = 0; attempt < 50 && reply.status != 200; ++attempt) {
    try {
      reply = HttpClient(relay.port(), kFlooder).get("/api/v1/health");
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_EQ(reply.status, 200);
}

// Neighbouring addresses share one network's places: each stays under its own cap, yet together
// they are held at a few times one address's share while another network is served.
TEST(FloodTest, OneNetworkCannotHoldEveryPlace) {
  RelayProcess relay({"--max-conns-per-client", "2"});
  std::vector<std::unique_ptr<WsClient>> held;
  for (int host = 1; host <= 4; ++host) {
    for (int i = 0; i < 2; ++i) {
      held.push_back(std::make_unique<WsClient>(relay.port(), "/ws", "127.0.5." + std::to_string(host)));
    }
  }
  EXPECT_THROW(HttpClient(relay.port(), "127.0.5.9").get("/api/v1/health"), std::runtime_error);
  EXPECT_EQ(HttpClient(relay.port(), "127.0.6.9").get("/api/v1/health").status, 200);
  for (auto& channel : held) {
    channel->send(json{{"op", "ping"}});
    const auto pong = channel->next();
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["type"], "pong");
  }
}

TEST(FloodTest, AFrameFloodClosesThatChannelWhileOthersGetTheirPushes) {
  RelayProcess relay({"--frames-per-sec", "1"});
  RelayClient api(relay.port());
  const std::string mailbox = unique_id("mailbox");
  WsClient reader(relay.port(), "/ws", kNeighbour);
  reader.send({{"op", "subscribe_mailbox"}, {"mailbox_id", mailbox}, {"auth", "a"}});
  // Waiting for this answer puts the subscription in place before the flood and the post;
  // otherwise the push could be missed.
  ASSERT_EQ((*reader.next())["type"], "subscribed");

  WsClient flooder(relay.port(), "/ws", kFlooder);
  try {
    for (int i = 0; i < 3000; ++i) flooder.send({{"op", "ping"}});
  } catch (const std::exception&) {
    // The relay may cut the connection while frames are still being written.
  }
  // Holds whether the cut came during the writes above or after the last of them.
  EXPECT_TRUE(flooder.wait_closed());

  ASSERT_EQ(api.send_to_mailbox(mailbox, "a", "still here").status, 200);
  const std::vector<json> pushed = reader.drain();
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "still here");
}

TEST(FloodTest, AnAddressCannotStoreMoreThanItsHourlyQuota) {
  RelayProcess relay({"--upload-mb-per-hour", "1"});
  RelayClient neighbour(relay.port());
  // Replacing `http` is what gives this client its own source address.
  neighbour.http = HttpClient(relay.port(), kNeighbour);
  RelayClient flooding(relay.port());
  flooding.http = HttpClient(relay.port(), kFlooder);
  // Three chunks make 921,600 bytes and fit in one megabyte, counted as 1,000,000 or as 1,048,576
  // bytes; a fourth would make 1,228,800 and fits in neither.
  const std::string chunk(300 * 1024, 'x');
  const std::string mailbox = unique_id("mailbox");
  HttpReply reply;
  int stored = 0;
  while ((reply = flooding.send_to_mailbox(mailbox, "a", chunk)).status == 200) ++stored;
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(reply.status, 429);
  EXPECT_EQ(reply.body, "upload quota spent, try again later");
  EXPECT_EQ(neighbour.send_to_mailbox(unique_id("mailbox"), "a", chunk).status, 200);
}

TEST(HalfSentRequestTest, AStalledHeaderIsDroppedAndTheRelayServesOthers) {
  RelayProcess relay({"--header-timeout-secs", "1"});
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket stalled(ioc);
  connect_from(stalled, kFlooder, relay.port());
  // Stops in the middle of a header name, with no blank line, so the relay cannot treat the
  // request as complete.
  boost::asio::write(stalled, boost::asio::buffer(std::string("GET /api/v1/health HTTP/1.1\r\nHo")));
  EXPECT_EQ(HttpClient(relay.port(), kNeighbour).get("/api/v1/health").status, 200);
  // The relay closes the stalled connection after the timeout, so the read ends; a receive
  // timeout keeps the test from hanging if it did not.
  const timeval wait{20, 0};
  setsockopt(stalled.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::array<char, 64> buffer{};
  boost::system::error_code ec;
  stalled.read_some(boost::asio::buffer(buffer), ec);
  // A close can reach the client as an orderly end of stream or as a reset, so both count.
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace kz::relay::test
