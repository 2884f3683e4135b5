// Blind mailboxes and welcome inboxes over REST.

#include "limits.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

// Drives a running relay through its REST routes, and in one test over a WebSocket, to pin down
// how mailboxes and welcome inboxes store, order, guard and limit what is posted. GoogleTest
// builds a fresh fixture for each test, so the ids made here start out unused even when several
// tests run against one shared store. The first post to a mailbox binds it to the token sent
// along, while an inbox is bound by publishing key packages; later reads are judged against that
// binding. Tests therefore depend on the order of their calls: a fetch before the first use gives
// 404, and one with another token afterwards gives 403.
class MailboxTest : public RelayTest {
 protected:
  const std::string mailbox = unique_id("mailbox");
  const std::string auth = std::string(64, 'c');
};

TEST_F(MailboxTest, FetchReturnsWhatWasStoredUnderThePostsSeqAndTimestamp) {
  // Padding characters and a long text must come back byte for byte.
  const std::vector<std::string> ciphertexts{"AAEC/+==", std::string(100'000, 'Q') + "=", "x"};
  // The receipts keep the order of the posts, so receipts[i] belongs to ciphertexts[i] and can be
  // compared with messages[i], provided the fetch returns items in posting order.
  std::vector<json> receipts;
  for (const std::string& ciphertext : ciphertexts) {
    const HttpReply sent = api.send_to_mailbox(mailbox, auth, ciphertext);
    ASSERT_EQ(sent.status, 200) << sent.body;
    receipts.push_back(sent.json());
  }
  const json messages = api.fetch_mailbox(mailbox, auth).json()["messages"];
  ASSERT_EQ(messages.size(), ciphertexts.size());
  for (std::size_t i = 0; i < ciphertexts.size(); ++i) {
    EXPECT_EQ(messages[i]["ciphertext"], ciphertexts[i]);
    EXPECT_EQ(messages[i]["seq"], receipts[i]["seq"]);
    EXPECT_EQ(messages[i]["timestamp_ms"], receipts[i]["timestamp_ms"]);
    // Seqs must rise strictly but need not be consecutive, because the counter is shared with
    // other mailboxes and inboxes. The first message has no predecessor to compare with.
    if (i > 0) EXPECT_GT(messages[i]["seq"], messages[i - 1]["seq"]);
  }
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A minute either way leaves room for a slow run, yet still catches a timestamp in seconds or
  // one counted from another epoch.
  EXPECT_NEAR(receipts[0]["timestamp_ms"].get<double>(), static_cast<double>(now_ms), 60'000);
}

TEST_F(MailboxTest, AfterSeqSkipsOlderItems) {
  const auto first = api.send_to_mailbox(mailbox, auth, "one").json()["seq"].get<std::uint64_t>();
  ASSERT_EQ(api.send_to_mailbox(mailbox, auth, "two").status, 200);
  // The bound is exclusive: asking with the seq of "one" itself leaves that item out and returns
  // "two" alone.
  const json later = api.fetch_mailbox(mailbox, auth, first).json()["messages"];
  ASSERT_EQ(later.size(), 1);
  EXPECT_EQ(later[0]["ciphertext"], "two");
}

// Clients that page ask for a limit and follow next_after_seq; without a limit the answer is whole,
// as the messenger (one fetch after seq 0) expects.
TEST_F(MailboxTest, APagedFetchWalksTheQueueAndAnUnpagedOneGetsItAll) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(api.send_to_mailbox(mailbox, auth, std::to_string(i)).status, 200);
  }
  std::vector<std::string> walked;
  std::uint64_t after = 0;
  // With two items a page the five posts arrive as 0 and 1, then 2 and 3, then 4, and the last
  // answer carries no next_after_seq. The cap of ten pages ends the test if the relay keeps
  // offering another page.
  for (int page = 0; page < 10; ++page) {
    const json answer =
        api.http
            .get("/api/v1/mailbox/" + mailbox + "/messages?after_seq=" + std::to_string(after) + "&limit=2",
                 {{"X-Mailbox-Auth", auth}})
            .json();
    for (const json& envelope : answer["messages"]) walked.push_back(envelope["ciphertext"]);
    if (!answer.contains("next_after_seq")) break;
    after = answer["next_after_seq"];
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  const json whole = api.fetch_mailbox(mailbox, auth).json();
  EXPECT_EQ(whole["messages"].size(), 5);
  EXPECT_FALSE(whole.contains("next_after_seq"));
}

TEST_F(MailboxTest, SeqsNeverRepeatAcrossMailboxesAndInboxes) {
  const std::string other = unique_id("mailbox");
  // The set drops duplicates, so three rounds of three posts leave nine entries only if no seq was
  // handed out twice, whether to a mailbox or to an inbox.
  std::set<std::uint64_t> seqs;
  for (int i = 0; i < 3; ++i) {
    seqs.insert(api.send_to_mailbox(mailbox, auth, "a").json()["seq"].get<std::uint64_t>());
    seqs.insert(api.send_to_mailbox(other, auth, "b").json()["seq"].get<std::uint64_t>());
    seqs.insert(api.post_welcome(unique_id("inbox"), "w").json()["seq"].get<std::uint64_t>());
  }
  EXPECT_EQ(seqs.size(), 9);
}

TEST_F(MailboxTest, TheFirstUseBindsTheMailboxToItsToken) {
  ASSERT_EQ(api.send_to_mailbox(mailbox, auth, "mine").status, 200);
  const std::string other = std::string(64, 'd');
  // The refused post must also leave no trace: the fetch with the right token further down still
  // finds one message.
  EXPECT_EQ(api.send_to_mailbox(mailbox, other, "theirs").status, 403);
  EXPECT_EQ(api.fetch_mailbox(mailbox, other).status, 403);
  // Another member who derived the same pair reads everything.
  const json messages = api.fetch_mailbox(mailbox, auth).json()["messages"];
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0]["ciphertext"], "mine");
}

TEST_F(MailboxTest, AnUnusedMailboxIsNotFound) {
  EXPECT_EQ(api.fetch_mailbox(mailbox, auth).status, 404);
  // A fetch does not bind it: a later post with another token still works.
  EXPECT_EQ(api.send_to_mailbox(mailbox, std::string(64, 'e'), "x").status, 200);
}

TEST_F(MailboxTest, MalformedRequestsAreRefused) {
  const std::string send = "/api/v1/mailbox/" + mailbox + "/send";
  const Headers authed{{"X-Mailbox-Auth", auth}};
  // The name is there for the failure message only; the other fields are the request and the
  // status it must get.
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    Headers headers;
    unsigned status;
  };
  const std::vector<Case> cases{
      {"no auth header", send, R"({"ciphertext":"x"})", {}, 401},
      {"empty auth header", send, R"({"ciphertext":"x"})", {{"X-Mailbox-Auth", ""}}, 401},
      {"oversized auth header",
       send,
       R"({"ciphertext":"x"})",
       {{"X-Mailbox-Auth", std::string(limits::kMaxTokenBytes + 1, 'a')}},
       401},
      {"not JSON", send, "ciphertext=x", authed, 400},
      {"truncated JSON", send, R"({"ciphertext":"x")", authed, 400},
      {"no ciphertext", send, R"({"text":"x"})", authed, 400},
      {"empty ciphertext", send, R"({"ciphertext":""})", authed, 400},
      {"ciphertext not a string", send, R"({"ciphertext":["x"]})", authed, 400},
      {"empty mailbox id", "/api/v1/mailbox//send", R"({"ciphertext":"x"})", authed, 400},
      {"bad escape in id", "/api/v1/mailbox/%zz/send", R"({"ciphertext":"x"})", authed, 400},
      {"encoded NUL in id", "/api/v1/mailbox/a%00b/send", R"({"ciphertext":"x"})", authed, 400},
      {"control character in id", "/api/v1/mailbox/a%0Ab/send", R"({"ciphertext":"x"})", authed, 400},
      {"id too long", "/api/v1/mailbox/" + std::string(limits::kMaxIdBytes + 1, 'm') + "/send", R"({"ciphertext":"x"})",
       authed, 400},
  };
  for (const Case& c : cases) {
    const HttpReply reply = api.http.post(c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // A refusal has to carry some text for the client, though its wording is not fixed here.
    EXPECT_FALSE(reply.body.empty()) << c.name;
  }
  // The well-formed token in many of these cases must not bind the mailbox when the post is
  // refused, so it still counts as unused.
  EXPECT_EQ(api.fetch_mailbox(mailbox, auth).status, 404);

  const std::string messages = "/api/v1/mailbox/" + mailbox + "/messages";
  // The mailbox is still unused, so a 400 in place of 404 shows that the query is checked before
  // the mailbox is looked up. The last value has 23 digits, more than an unsigned 64-bit number
  // can hold, and must be refused, not wrapped or clamped.
  for (const char* query :
       {"?after_seq=-1", "?after_seq=abc", "?after_seq=", "?after_seq", "?after_seq=99999999999999999999999"}) {
    EXPECT_EQ(api.http.get(messages + query, authed).status, 400) << query;
  }
}

// Nesting is judged on the raw text, before a parser builds a tree many times its size; what
// clients send nests far less, so the limit itself still passes.
TEST_F(MailboxTest, NestingPastTheLimitIsRefusedUnparsed) {
  // The enclosing object is the first level, so depth - 1 arrays go inside it: a depth of 3 gives
  // an object holding [[]]. The depth must be at least 2, or "extra" has no value and the text is
  // not JSON.
  const auto nested = [](std::size_t depth) {
    return R"({"ciphertext":"x","extra":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const Headers authed{{"X-Mailbox-Auth", auth}};
  const std::string send = "/api/v1/mailbox/" + mailbox + "/send";
  EXPECT_EQ(api.http.post(send, nested(limits::kMaxJsonDepth), authed).status, 200);
  EXPECT_EQ(api.http.post(send, nested(limits::kMaxJsonDepth + 1), authed).status, 400);
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(api.send_to_mailbox(mailbox, auth, std::string(1000, '[')).status, 200);
  // The largest body the route takes, all brackets, is refused like a short one.
  EXPECT_EQ(api.http.post(send, std::string(limits::kMaxJsonBodyBytes, '['), authed).status, 400);
  EXPECT_EQ(api.http.get("/api/v1/health").status, 200);

  WsClient channel(relay.port());
  // Half the frame limit keeps size from being the reason for the refusal. The error must leave
  // the channel open, which the ping after it shows.
  channel.send_text(std::string(limits::kMaxFrameBytes / 2, '['));
  const auto reply = channel.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["type"], "error");
  channel.send(json{{"op", "ping"}});
  const auto pong = channel.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["type"], "pong");
}

TEST_F(MailboxTest, AMailboxHoldsABoundedAmount) {
  // Large items reach the byte limit quickly; the refusal says so and nothing is lost.
  const std::string big(limits::kMaxJsonBodyBytes - 64, 'B');
  std::size_t stored = 0;
  HttpReply reply;
  while ((reply = api.send_to_mailbox(mailbox, auth, big)).status == 200) ++stored;
  EXPECT_EQ(reply.status, 507);
  // The division rounds down because an item that would cross the limit is refused whole. Only the
  // ciphertext's bytes enter the sum, not the JSON around them.
  EXPECT_EQ(stored, limits::kMaxBytesPerMailbox / big.size());
  EXPECT_EQ(api.fetch_mailbox(mailbox, auth).json()["messages"].size(), stored);
  // A small item still gets in (the commit that removes whoever filled it), from a reserve of its own.
  const std::string small(limits::kSmallItemBytes, 'S');
  EXPECT_EQ(api.send_to_mailbox(mailbox, auth, small).status, 200);
  // The reserve is for small items alone; a big one stays refused even after a small one was let
  // in.
  EXPECT_EQ(api.send_to_mailbox(mailbox, auth, big).status, 507);
  // Starts at one for the small item already stored above.
  std::size_t small_stored = 1;
  while ((reply = api.send_to_mailbox(mailbox, auth, small)).status == 200) ++small_stored;
  EXPECT_EQ(reply.status, 507);
  // Small items may use what the big ones left of the limit plus the reserve. With a limit of 10,
  // a reserve of 2, big items of 3 and small ones of 1, three big items take 9 and (10 + 2 - 9) /
  // 1 = 3 small ones follow.
  EXPECT_EQ(small_stored, (limits::kMaxBytesPerMailbox + limits::kMailboxReserveBytes - stored * big.size()) / small.size());
  // Other mailboxes are unaffected.
  EXPECT_EQ(api.send_to_mailbox(unique_id("mailbox"), auth, "small").status, 200);
}

// Gives each test an inbox that nobody has bound yet; a test that wants to read it must first
// publish key packages with this token.
class WelcomeTest : public RelayTest {
 protected:
  const std::string inbox = unique_id("inbox");
  const std::string auth = std::string(64, 'f');
};

TEST_F(WelcomeTest, AnyonePostsOnlyTheInboxOwnerReads) {
  ASSERT_EQ(api.publish_key_packages(inbox, auth, {"kp"}).status, 200);
  const HttpReply posted = api.post_welcome(inbox, "welcome-1");
  ASSERT_EQ(posted.status, 200);
  const json messages = api.fetch_welcomes(inbox, auth).json()["messages"];
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0]["ciphertext"], "welcome-1");
  EXPECT_EQ(messages[0]["seq"], posted.json()["seq"]);
  EXPECT_EQ(messages[0]["timestamp_ms"], posted.json()["timestamp_ms"]);

  // A wrong token is answered with 403 and a missing one with 401, so clients can tell the two
  // apart.
  EXPECT_EQ(api.fetch_welcomes(inbox, std::string(64, 'g')).status, 403);
  EXPECT_EQ(api.http.get("/api/v1/welcome/" + inbox).status, 401);
}

TEST_F(WelcomeTest, WelcomesWaitForTheInboxToBeBound) {
  // Posted before the owner ever published: nobody can read it yet.
  ASSERT_EQ(api.post_welcome(inbox, "early").status, 200);
  // Posting a welcome does not bind the inbox, so even its future owner gets 404 until the first
  // publish. The welcome posted earlier must survive that binding.
  EXPECT_EQ(api.fetch_welcomes(inbox, auth).status, 404);
  ASSERT_EQ(api.publish_key_packages(inbox, auth, {"kp"}).status, 200);
  const json messages = api.fetch_welcomes(inbox, auth).json()["messages"];
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0]["ciphertext"], "early");
}

TEST_F(WelcomeTest, MalformedWelcomesAreRefused) {
  // Posting a welcome takes no token, so the 400 can only concern the body.
  for (const char* body : {"", "not json", "{}", R"({"ciphertext":1})", R"({"ciphertext":""})"}) {
    EXPECT_EQ(api.http.post("/api/v1/welcome/" + inbox, body).status, 400) << body;
  }
}

}  // namespace
}  // namespace kz::relay::test
