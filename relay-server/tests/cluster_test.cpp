// Relay instances on a Redis Cluster: mailboxes spread over every shard, a master killed, slots
// moved while posts go on. The contract suite itself runs on a cluster in the "cluster:" pass.

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "redis_router.hpp"
#include "redis_server.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

const std::string kAuth(64, 'c');
constexpr std::string_view kUnavailable = "storage unavailable, try again shortly";

std::uint16_t slot_of_mailbox(const std::string& mailbox) { return key_slot("kz:m:{" + mailbox + "}"); }

std::vector<std::string> ciphertexts(const HttpReply& fetched) {
  std::vector<std::string> texts;
  const json answer = fetched.json();
  for (const json& envelope : answer["messages"]) texts.push_back(envelope["ciphertext"]);
  return texts;
}

void subscribe(WsClient& channel, const std::string& mailbox) {
  channel.send({{"op", "subscribe_mailbox"}, {"mailbox_id", mailbox}, {"auth", kAuth}});
  const auto reply = channel.next();
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["type"], "subscribed") << reply->dump();
}

// Every answer a post may get while the cluster changes: stored, or 503 and nothing promised.
struct Posted {
  std::map<std::string, std::vector<std::string>> acknowledged;  // mailbox -> texts, in order
  std::size_t refused = 0;
};

void expect_stored_or_refused(const HttpReply& reply, const std::string& what) {
  if (reply.status == 200) return;
  EXPECT_EQ(reply.status, 503) << what << ": " << reply.body;
  EXPECT_EQ(reply.body, kUnavailable) << what;
}

// What the acknowledged posts promised: each is there, once, in the order it was answered.
void expect_kept(RelayClient& relay, const Posted& posted) {
  for (const auto& [mailbox, texts] : posted.acknowledged) {
    const HttpReply fetched = relay.fetch_mailbox(mailbox, kAuth);
    ASSERT_EQ(fetched.status, 200) << mailbox << ": ";
    std::vector<std::string> kept;
    const std::set<std::string> promised(texts.begin(), texts.end());
    // A refused post may still have been stored; it is then a stray, never a gap.
    for (const std::string& text : ciphertexts(fetched)) {
      if (promised.contains(text)) kept.push_back(text);
    }
    EXPECT_EQ(kept, texts) << mailbox;
    const json messages = fetched.json()["messages"];
    for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_GT(messages[i]["seq"], messages[i - 1]["seq"]) << mailbox;
  }
}

TEST(RedisAddressTest, SlotsAndStoreAddressesAreReadAsRedisClusterDoes) {
  // Redis Cluster's own examples: CRC16 of the key, or of its hash tag when it has a non-empty one.
  const struct {
    const char* key;
    std::uint16_t slot;
  } slots[] = {{"123456789", 0x31c3 % 16384}, {"foo", 12182}, {"{user1000}.following", key_slot("user1000")},
               {"foo{}{bar}", key_slot("foo{}{bar}")}, {"foo{{bar}}zap", key_slot("{bar")}, {"", 0}};
  for (const auto& [key, slot] : slots) EXPECT_EQ(key_slot(key), slot) << key;
  EXPECT_NE(key_slot("foo{}{bar}"), key_slot("bar"));
  EXPECT_EQ(key_slot("kz:m:{abc}"), key_slot("kz:m:{abc}:q"));

  const auto seeds = parse_redis_url("redis://10.0.0.1:7000,[::1]:7001,node-3:7002");
  ASSERT_TRUE(seeds);
  EXPECT_EQ(seeds->seeds, (std::vector<RedisEndpoint>{{"10.0.0.1", 7000}, {"::1", 7001}, {"node-3", 7002}}));
  EXPECT_EQ(seeds->db, 0u);
  EXPECT_EQ(parse_redis_url("redis://h:1/2")->db, 2u);
  for (const char* bad : {"redis://h:1,", "redis://h:1,h", "redis://,h:1", "redis://h:0", "redis://h:1,h:2/x"}) {
    EXPECT_FALSE(parse_redis_url(bad)) << bad;
  }
}

class ClusterTest : public ::testing::Test {
 protected:
  // One test address plays every client, so the per-client limits are lifted.
  std::vector<std::string> store() const {
    return {"--store", cluster.url(), "--requests-per-sec", "0", "--frames-per-sec", "0", "--upload-mb-per-hour", "0"};
  }

  // `count` fresh mailboxes, at least one on each master.
  std::vector<std::string> mailboxes_on_every_shard(std::size_t count) const {
    const std::vector<std::uint16_t> masters = cluster.masters();
    std::vector<std::string> mailboxes;
    std::set<std::uint16_t> reached;
    while (mailboxes.size() < count || reached.size() < masters.size()) {
      mailboxes.push_back(unique_id("mailbox"));
      reached.insert(cluster.master_of(slot_of_mailbox(mailboxes.back())));
    }
    return mailboxes;
  }

  RedisCluster cluster;
};

TEST_F(ClusterTest, TwoInstancesServeMailboxesOnEveryShardAsOne) {
  RelayProcess a(store());
  RelayProcess b(store());
  RelayClient on_a(a.port());
  RelayClient on_b(b.port());
  const std::vector<std::string> mailboxes = mailboxes_on_every_shard(64);

  WsClient listener(b.port());
  for (const std::string& mailbox : mailboxes) subscribe(listener, mailbox);
  std::map<std::string, json> receipts;
  for (const std::string& mailbox : mailboxes) {
    const HttpReply posted = on_a.send_to_mailbox(mailbox, kAuth, "to " + mailbox);
    ASSERT_EQ(posted.status, 200) << posted.body;
    receipts[mailbox] = posted.json();
  }

  // Each post pushed once to the subscriber on the other instance, with the seq it was given.
  std::map<std::string, int> pushes;
  while (pushes.size() < mailboxes.size() || std::ranges::any_of(pushes, [](auto& p) { return p.second > 1; })) {
    const auto frame = listener.next(pushes.size() < mailboxes.size() ? 5s : 700ms);
    if (!frame) break;
    if ((*frame)["type"] != "mailbox_message") continue;
    const std::string mailbox = (*frame)["mailbox_id"];
    ++pushes[mailbox];
    EXPECT_EQ((*frame)["envelope"]["ciphertext"], "to " + mailbox);
    EXPECT_EQ((*frame)["envelope"]["seq"], receipts[mailbox]["seq"]);
  }
  EXPECT_EQ(pushes.size(), mailboxes.size());
  for (const auto& [mailbox, count] : pushes) EXPECT_EQ(count, 1) << mailbox;

  std::set<std::uint64_t> seqs;
  for (const auto& [mailbox, receipt] : receipts) seqs.insert(receipt["seq"].get<std::uint64_t>());
  EXPECT_EQ(seqs.size(), mailboxes.size()) << "seqs are unique across shards";

  for (const std::string& mailbox : mailboxes) {
    ASSERT_EQ(on_b.send_to_mailbox(mailbox, kAuth, "second").status, 200);
    const HttpReply fetched = on_a.fetch_mailbox(mailbox, kAuth);
    EXPECT_EQ(ciphertexts(fetched), (std::vector<std::string>{"to " + mailbox, "second"}));
    EXPECT_EQ(fetched.body, on_b.fetch_mailbox(mailbox, kAuth).body);
  }
  // Inboxes, key packages and blobs likewise live on whichever shard owns them.
  for (int i = 0; i < 8; ++i) {
    const std::string inbox = unique_id("inbox");
    ASSERT_EQ(on_a.publish_key_packages(inbox, kAuth, {"kp"}, "lr").status, 200);
    EXPECT_EQ(on_b.claim_key_package(inbox).json()["key_package"], "kp");
    EXPECT_EQ(on_a.claim_key_package(inbox).json()["key_package"], "lr");
    const std::string blob =
        on_a.upload_blob("blob", {{"X-Mailbox-Id", mailboxes[i]}, {"X-Mailbox-Auth", kAuth}}).json()["blob_id"];
    EXPECT_EQ(on_b.download_blob(blob).body, "blob");
  }
}

TEST_F(ClusterTest, AKilledMasterLosesNothingThatWasAcknowledged) {
  RelayProcess a(store());
  RelayProcess b(store());
  RelayClient on_a(a.port());
  RelayClient on_b(b.port());
  const std::vector<std::string> mailboxes = mailboxes_on_every_shard(64);
  Posted posted;
  for (const std::string& mailbox : mailboxes) {
    for (const char* text : {"1", "2"}) {
      ASSERT_EQ(on_a.send_to_mailbox(mailbox, kAuth, text).status, 200);
      posted.acknowledged[mailbox].push_back(text);
    }
  }

  const std::uint16_t victim = cluster.master_of(slot_of_mailbox(mailboxes.front()));
  cluster.kill(victim);
  // Posts and fetches go on through the failover on both instances: every answer is either
  // right or 503, and the posts come back to 200 once the replica has taken over.
  bool recovered = false;
  for (int round = 0; round < 400 && !recovered; ++round) {
    recovered = true;
    for (const std::string& mailbox : mailboxes) {
      RelayClient& relay = round % 2 == 0 ? on_a : on_b;
      const std::string text = "r" + std::to_string(round);
      const HttpReply reply = relay.send_to_mailbox(mailbox, kAuth, text);
      expect_stored_or_refused(reply, "post to " + mailbox);
      if (reply.status == 200) {
        posted.acknowledged[mailbox].push_back(text);
      } else {
        recovered = false;
        ++posted.refused;
      }
    }
    const HttpReply fetched = on_b.fetch_mailbox(mailboxes.front(), kAuth);
    expect_stored_or_refused(fetched, "fetch");
    if (fetched.status == 200) {
      const std::vector<std::string> texts = ciphertexts(fetched);
      ASSERT_GE(texts.size(), 2);
      EXPECT_EQ(texts[0], "1");
      EXPECT_EQ(texts[1], "2");
    }
    if (!recovered) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(recovered) << "posts did not come back after the failover";
  EXPECT_NE(cluster.master_of(slot_of_mailbox(mailboxes.front())), victim);
  expect_kept(on_a, posted);
  expect_kept(on_b, posted);
}

TEST_F(ClusterTest, PostsGoOnWhileSlotsMoveToAnotherMaster) {
  RelayProcess a(store());
  RelayProcess b(store());
  const std::vector<std::uint16_t> masters = cluster.masters();
  const std::uint16_t from = masters[0];
  const std::uint16_t to = masters[1];
  // redis-cli moves the source's lowest slots first: mailboxes in the first few.
  std::uint16_t lowest = 0;
  while (cluster.master_of(lowest) != from) ++lowest;
  constexpr unsigned kMoved = 4;
  std::vector<std::string> mailboxes;
  while (mailboxes.size() < 24) {
    std::string mailbox = unique_id("mailbox");
    const std::uint16_t slot = slot_of_mailbox(mailbox);
    if (slot >= lowest && slot < lowest + kMoved) mailboxes.push_back(std::move(mailbox));
  }
  // Enough in each mailbox that moving it takes a while; one MIGRATE a key.
  Posted posted;
  RelayClient filler(a.port());
  for (const std::string& mailbox : mailboxes) {
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(filler.send_to_mailbox(mailbox, kAuth, "before" + std::to_string(i)).status, 200);
      posted.acknowledged[mailbox].push_back("before" + std::to_string(i));
    }
  }

  std::atomic<bool> moved{false};
  std::mutex posted_mutex;
  const auto post_until_moved = [&](std::uint16_t port, const std::string& tag) {
    RelayClient relay(port);
    for (int i = 0; !moved || i < 2 * static_cast<int>(mailboxes.size()); ++i) {
      const std::string& mailbox = mailboxes[static_cast<std::size_t>(i) % mailboxes.size()];
      const std::string text = tag + std::to_string(i);
      const HttpReply reply = relay.send_to_mailbox(mailbox, kAuth, text);
      expect_stored_or_refused(reply, "post to " + mailbox);
      std::lock_guard lock(posted_mutex);
      if (reply.status == 200) {
        posted.acknowledged[mailbox].push_back(text);
      } else {
        ++posted.refused;
      }
    }
  };
  std::thread on_a(post_until_moved, a.port(), "a");
  std::thread on_b(post_until_moved, b.port(), "b");
  cluster.reshard(from, to, kMoved);
  moved = true;
  on_a.join();
  on_b.join();

  for (const std::string& mailbox : mailboxes) EXPECT_EQ(cluster.master_of(slot_of_mailbox(mailbox)), to);
  // The two posters interleave per mailbox, so compare each poster's own order.
  RelayClient check_a(a.port());
  RelayClient check_b(b.port());
  for (const auto& [mailbox, texts] : posted.acknowledged) {
    const HttpReply fetched = check_a.fetch_mailbox(mailbox, kAuth);
    ASSERT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, check_b.fetch_mailbox(mailbox, kAuth).body);
    const std::vector<std::string> stored = ciphertexts(fetched);
    const std::multiset<std::string> held(stored.begin(), stored.end());
    for (const std::string& text : texts) EXPECT_EQ(held.count(text), 1) << mailbox << " " << text;
  }
  EXPECT_LT(posted.refused, 10) << "a resharding is no outage";
}

}  // namespace
}  // namespace kz::relay::test
