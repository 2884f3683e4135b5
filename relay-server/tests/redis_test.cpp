// Several relay instances on one Redis: one service to clients whichever instance they reach,
// surviving restarts, a killed instance and a Redis outage.

#include <thread>

#include "redis_server.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

json subscribe_mailbox(const std::string& mailbox_id, const std::string& auth) {
  return {{"op", "subscribe_mailbox"}, {"mailbox_id", mailbox_id}, {"auth", auth}};
}

// Subscribes and waits for the relay's confirmation.
void subscribe(WsClient& channel, const json& frame) {
  channel.send(frame);
  const auto reply = channel.next();
  // A missing reply must end the helper here, because the next line dereferences it. A failed
  // ASSERT returns from this function only, not from the test that called it.
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["type"], "subscribed") << reply->dump();
}

// The pushes that arrive within a short while: those from another instance travel through Redis.
std::vector<json> pushes_within(WsClient& channel, std::chrono::milliseconds wait = 700ms) {
  // The first frame may take up to 5 s, each later one only `wait`. The loop therefore ends after
  // one quiet gap, and an empty result means that nothing came in 5 s.
  std::vector<json> frames;
  while (auto frame = channel.next(frames.empty() ? 5s : wait)) frames.push_back(std::move(*frame));
  return frames;
}

std::vector<std::string> ciphertexts(const HttpReply& fetched) {
  std::vector<std::string> texts;
  // The parsed answer needs a name: the loop below refers into it, and a temporary could be
  // destroyed before the loop body runs.
  const json answer = fetched.json();
  for (const json& envelope : answer["messages"]) texts.push_back(envelope["ciphertext"]);
  return texts;
}

// Each test has a Redis of its own. The relays are locals of the test bodies, so they shut down
// before the fixture stops the Redis they use.
class RedisTest : public ::testing::Test {
 protected:
  std::vector<std::string> store() const { return {"--store", redis.url()}; }

  RedisServer redis;
  const std::string mailbox = unique_id("mailbox");
  const std::string auth = std::string(64, 'm');
};

TEST_F(RedisTest, TwoInstancesServeAsOne) {
  RelayProcess a(store());
  RelayProcess b(store());
  RelayClient on_a(a.port());
  RelayClient on_b(b.port());

  // The subscriber is on b and the post goes to a, so the push has to cross from one instance to
  // the other.
  WsClient listener(b.port());
  subscribe(listener, subscribe_mailbox(mailbox, auth));
  const json receipt = on_a.send_to_mailbox(mailbox, auth, "from a").json();
  const std::vector<json> pushed = pushes_within(listener);
  ASSERT_EQ(pushed.size(), 1);  // once, not once per instance
  EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "from a");
  EXPECT_EQ(pushed[0]["envelope"]["seq"], receipt["seq"]);
  EXPECT_EQ(pushed[0]["envelope"]["timestamp_ms"], receipt["timestamp_ms"]);

  ASSERT_EQ(on_b.send_to_mailbox(mailbox, auth, "from b").status, 200);
  const HttpReply fetched_a = on_a.fetch_mailbox(mailbox, auth);
  EXPECT_EQ(ciphertexts(fetched_a), (std::vector<std::string>{"from a", "from b"}));
  // The bodies are compared as text, so both instances must give the same seqs, timestamps and
  // order.
  EXPECT_EQ(fetched_a.body, on_b.fetch_mailbox(mailbox, auth).body);
  // A mailbox bound through one instance is bound on the other.
  EXPECT_EQ(on_b.send_to_mailbox(mailbox, std::string(64, 'x'), "intruder").status, 403);

  const std::string inbox = unique_id("inbox");
  ASSERT_EQ(on_a.publish_key_packages(inbox, auth, {"kp1", "kp2"}, "lr").status, 200);
  // The claims alternate between the instances: kp1 through a, kp2 through b, and then the last
  // resort "lr", as the shared queue is empty. The last resort is not counted, hence 0 remaining.
  EXPECT_EQ(on_a.claim_key_package(inbox).json()["key_package"], "kp1");
  EXPECT_EQ(on_b.claim_key_package(inbox).json()["key_package"], "kp2");
  EXPECT_EQ(on_a.claim_key_package(inbox).json()["key_package"], "lr");
  EXPECT_EQ(on_b.count_key_packages(inbox, auth).json()["remaining"], 0);

  const std::string blob_id =
      on_a.upload_blob("bytes", {{"X-Mailbox-Id", mailbox}, {"X-Mailbox-Auth", auth}}).json()["blob_id"];
  EXPECT_EQ(on_b.download_blob(blob_id).body, "bytes");
}

TEST_F(RedisTest, ConcurrentPostsOnBothInstancesKeepSeqsRisingAndUnique) {
  RelayProcess a(store());
  RelayProcess b(store());
  // Runs on two threads at once, each with its own client. The ASSERT inside works because the
  // lambda returns void.
  const auto post_many = [&](std::uint16_t port, const char* text) {
    RelayClient client(port);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(client.send_to_mailbox(mailbox, auth, text).status, 200);
  };
  std::thread first(post_many, a.port(), "a");
  std::thread second(post_many, b.port(), "b");
  first.join();
  second.join();
  const json messages = RelayClient(a.port()).fetch_mailbox(mailbox, auth).json()["messages"];
  // Two threads with 40 posts each: 80 messages means that none was lost.
  ASSERT_EQ(messages.size(), 80);
  // Strictly greater than the neighbour before it rules out both a repeated seq and a wrong order.
  for (std::size_t i = 1; i < messages.size(); ++i) {
    EXPECT_GT(messages[i]["seq"], messages[i - 1]["seq"]);
  }
}

TEST_F(RedisTest, ARestartedRelayKeepsMailboxesAndBindings) {
  const std::string inbox = unique_id("inbox");
  {
    // This relay ends with the inner scope, before the second one starts, so whatever the second
    // one knows it has read from Redis.
    RelayProcess relay(store());
    RelayClient api(relay.port());
    ASSERT_EQ(api.send_to_mailbox(mailbox, auth, "kept").status, 200);
    ASSERT_EQ(api.publish_key_packages(inbox, auth, {"kp"}).status, 200);
    ASSERT_EQ(api.post_welcome(inbox, "welcome").status, 200);
  }
  RelayProcess relay(store());
  RelayClient api(relay.port());
  EXPECT_EQ(ciphertexts(api.fetch_mailbox(mailbox, auth)), std::vector<std::string>{"kept"});
  EXPECT_EQ(ciphertexts(api.fetch_welcomes(inbox, auth)), std::vector<std::string>{"welcome"});
  // The 403 shows that the inbox is still bound to the first token, and the claim after it that
  // the refused publish did not replace "kp".
  EXPECT_EQ(api.publish_key_packages(inbox, std::string(64, 's'), {"squat"}).status, 403);
  EXPECT_EQ(api.claim_key_package(inbox).json()["key_package"], "kp");
  // Seqs go on rising past the restart.
  const auto before = api.fetch_mailbox(mailbox, auth).json()["messages"][0]["seq"].get<std::uint64_t>();
  EXPECT_GT(api.send_to_mailbox(mailbox, auth, "later").json()["seq"].get<std::uint64_t>(), before);
}

TEST_F(RedisTest, AClientOfAKilledInstanceMissesNothingOnTheOther) {
  RelayProcess a(store());
  RelayProcess b(store());
  RelayClient on_b(b.port());
  ASSERT_EQ(on_b.send_to_mailbox(mailbox, auth, "1").status, 200);
  {
    WsClient channel(a.port());
    subscribe(channel, subscribe_mailbox(mailbox, auth));
    // kill_hard also resets the pid, so the destructor of `a` does not report the killed process
    // as a failure.
    a.kill_hard();
    EXPECT_TRUE(channel.wait_closed());
  }
  // Posted while the client is away.
  ASSERT_EQ(on_b.send_to_mailbox(mailbox, auth, "2").status, 200);
  // As the client does after every reconnection: subscribe again, then fetch everything.
  WsClient channel(b.port());
  // The order matters: a message posted between the two steps is then pushed, fetched or both.
  // Fetching first would leave a gap in which a message reaches the client neither way.
  subscribe(channel, subscribe_mailbox(mailbox, auth));
  EXPECT_EQ(ciphertexts(on_b.fetch_mailbox(mailbox, auth)), (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(on_b.send_to_mailbox(mailbox, auth, "3").status, 200);
  const std::vector<json> pushed = channel.drain();
  // Only "3" is pushed. "1" and "2" were stored before this subscription and come from the fetch
  // alone, since subscribing replays nothing.
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "3");
}

TEST_F(RedisTest, WithoutRedisRequestsAnswer503AndServiceResumesWhenItReturns) {
  RelayProcess relay(store());
  RelayClient api(relay.port());
  WsClient channel(relay.port());
  subscribe(channel, subscribe_mailbox(mailbox, auth));

  redis.stop();
  // All five requests are sent while this array is being initialised, so Redis is down for each of
  // them; the loop below only looks at the saved replies.
  const struct {
    const char* name;
    HttpReply reply;
  } refused[] = {
      {"post", api.send_to_mailbox(mailbox, auth, "lost?")},
      {"fetch", api.fetch_mailbox(mailbox, auth)},
      {"publish", api.publish_key_packages(unique_id("inbox"), auth, {"kp"})},
      {"claim", api.claim_key_package(unique_id("inbox"))},
      {"blob", api.upload_blob("b", {{"X-Mailbox-Id", mailbox}, {"X-Mailbox-Auth", auth}})},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(c.reply.status, 503) << c.name;
    EXPECT_EQ(c.reply.body, "storage unavailable, try again shortly") << c.name;
  }
  // Health answers even during the outage, so it does not depend on reaching Redis.
  EXPECT_EQ(api.http.get("/api/v1/health").status, 200);

  // The server returns on the same port, so the relay can find it under the old URL, but without
  // its data.
  redis.start();
  // Pushes may have been lost meanwhile: live channels are closed so that clients catch up.
  EXPECT_TRUE(channel.wait_closed(10s));
  HttpReply posted;
  // The relay may need a moment to reconnect, so the post is tried up to 50 times with 100 ms
  // between tries. The fetch at the end finds exactly one "back", so neither a refused try nor
  // "lost?" was stored.
  for (int attempt = 0; attempt < 50; ++attempt) {
    posted = api.send_to_mailbox(mailbox, auth, "back");
    if (posted.status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(posted.status, 200);
  EXPECT_EQ(ciphertexts(api.fetch_mailbox(mailbox, auth)), std::vector<std::string>{"back"});
}

TEST(RedisStoreFlagTest, AnUnreachableOrMalformedStoreStopsTheStart) {
  // The first URL is well formed but names a port where no Redis is expected; the others lack a
  // host, lack a port or use another scheme.
  for (const char* store : {"redis://127.0.0.1:1", "redis://", "redis://host", "postgres://x:1"}) {
    const ExitResult result = run_relay_to_exit({"--listen", "127.0.0.1:0", "--store", store});
    EXPECT_NE(result.status, 0) << store;
    EXPECT_FALSE(result.stderr_text.empty()) << store;
  }
}

}  // namespace
}  // namespace kz::relay::test
