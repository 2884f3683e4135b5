// The live channel: subscriptions, pushes, replies and the limits of one connection.

#include "limits.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

// Connects live-channel clients to a relay, posts messages over HTTP and checks which pushes reach
// which client. The two helpers build subscribe frames, `request` sends one and waits for the
// reply, the inherited `api` posts, and `drain` collects the pushes. A test has to read the
// `subscribed` reply before it posts, because channel and post use separate connections and
// nothing else orders them. Tokens matter twice: a subscribe is refused if the id is already bound
// to another token, and a push is left out if the subscription's token is not the bound one.
json subscribe_mailbox(const std::string& mailbox_id, const std::string& auth) {
  return {{"op", "subscribe_mailbox"}, {"mailbox_id", mailbox_id}, {"auth", auth}};
}

// The nested braces become a JSON object, not an array, because each inner pair starts with a
// string.
json subscribe_welcome(const std::string& inbox_id, const std::string& auth) {
  return {{"op", "subscribe_welcome"}, {"inbox_id", inbox_id}, {"auth", auth}};
}

class LiveChannelTest : public RelayTest {
 protected:
  // Sends the frame and answers the relay's reply to it.
  static json request(WsClient& channel, const json& frame) {
    // Takes the next frame as the reply, whatever it is. Call it only when no push can be waiting,
    // or the push is returned in place of the reply and the reply is left for a later read.
    channel.send(frame);
    auto reply = channel.next();
    // Throws because GoogleTest's ASSERT macros work only in functions that return void.
    // GoogleTest reports the exception as a failure of the running test.
    if (!reply) throw std::runtime_error("no reply to " + frame.dump());
    return *reply;
  }

  const std::string mailbox = unique_id("mailbox");
  const std::string mailbox_auth = std::string(64, '1');
  const std::string inbox = unique_id("inbox");
  const std::string inbox_auth = std::string(64, '2');
};

TEST_F(LiveChannelTest, SubscribersGetEveryLaterMessageWithTheStoredEnvelope) {
  // Stored before anyone subscribes. The single push expected below shows that subscribing does
  // not replay what the mailbox already holds; a client has to fetch that.
  ASSERT_EQ(api.send_to_mailbox(mailbox, mailbox_auth, "before").status, 200);
  // The message itself is posted over HTTP by `api`, not over this channel, so to the relay both
  // clients are plain subscribers.
  WsClient poster(relay.port());
  WsClient reader(relay.port());
  for (WsClient* channel : {&poster, &reader}) {
    EXPECT_EQ(request(*channel, subscribe_mailbox(mailbox, mailbox_auth))["type"], "subscribed");
  }
  // The receipt holds the seq and timestamp given at storage. The push has to repeat both, so that
  // a client can match a push with the same message in a fetch.
  const json receipt = api.send_to_mailbox(mailbox, mailbox_auth, "after").json();
  // The poster's own connection is told as well.
  for (WsClient* channel : {&poster, &reader}) {
    const std::vector<json> pushed = channel->drain();
    // Must stop the test on a wrong count, since indexing an empty vector below would be undefined
    // behavior.
    ASSERT_EQ(pushed.size(), 1);
    EXPECT_EQ(pushed[0]["type"], "mailbox_message");
    EXPECT_EQ(pushed[0]["mailbox_id"], mailbox);
    EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "after");
    EXPECT_EQ(pushed[0]["envelope"]["seq"], receipt["seq"]);
    EXPECT_EQ(pushed[0]["envelope"]["timestamp_ms"], receipt["timestamp_ms"]);
  }
}

TEST_F(LiveChannelTest, PushesKeepTheOrderOfStorage) {
  WsClient channel(relay.port());
  request(channel, subscribe_mailbox(mailbox, mailbox_auth));
  // Each post is answered before the next one starts, so the order of storage is the loop order
  // and the texts "0" to "19" are the expected sequence.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(api.send_to_mailbox(mailbox, mailbox_auth, std::to_string(i)).status, 200);
  }
  const std::vector<json> pushed = channel.drain();
  ASSERT_EQ(pushed.size(), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pushed[i]["envelope"]["ciphertext"], std::to_string(i));
}

// Pushes of each frame length form (7, 16 and 64 bit), then more than the socket takes at once
// while the client reads nothing: every push arrives whole, in order, before the reply.
TEST_F(LiveChannelTest, PushesOfEverySizeArriveWholeAndInOrder) {
  // A WebSocket frame needs the 64-bit length form above 65,535 bytes, which the 70,000-byte text
  // passes by itself. The six texts of 1,500,000 bytes make 9 million bytes to queue, and the
  // 10-byte one at the end shows that a short push does not overtake them.
  WsClient channel(relay.port());
  request(channel, subscribe_mailbox(mailbox, mailbox_auth));
  std::vector<std::string> sent;
  for (const std::size_t size :
       {1, 200, 70'000, 1'500'000, 1'500'000, 1'500'000, 1'500'000, 1'500'000, 1'500'000, 10}) {
    // The letter follows the index, from 'a' for the first text to 'j' for the tenth, so two
    // swapped pushes of equal size would still be noticed.
    sent.push_back(std::string(size, static_cast<char>('a' + sent.size())));
    ASSERT_EQ(api.send_to_mailbox(mailbox, mailbox_auth, sent.back()).status, 200);
  }
  const std::vector<json> pushed = channel.drain();
  ASSERT_EQ(pushed.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(pushed[i]["envelope"]["ciphertext"], sent[i]) << "push " << i;
  }
}

TEST_F(LiveChannelTest, UnsubscribedAndForeignMailboxesStaySilent) {
  WsClient channel(relay.port());
  const std::string other = unique_id("mailbox");
  request(channel, subscribe_mailbox(mailbox, mailbox_auth));
  request(channel, subscribe_mailbox(other, mailbox_auth));
  EXPECT_EQ(request(channel, {{"op", "unsubscribe_mailbox"}, {"mailbox_id", other}})["type"], "unsubscribed");
  // Unsubscribing something never subscribed is harmless.
  EXPECT_EQ(request(channel, {{"op", "unsubscribe_mailbox"}, {"mailbox_id", "never"}})["type"], "unsubscribed");
  // The two unwanted posts go first. Pushes keep the order of storage, so a wrongly sent one would
  // arrive ahead of "wanted" and be counted below.
  ASSERT_EQ(api.send_to_mailbox(other, mailbox_auth, "unsubscribed").status, 200);
  ASSERT_EQ(api.send_to_mailbox(unique_id("mailbox"), mailbox_auth, "foreign").status, 200);
  ASSERT_EQ(api.send_to_mailbox(mailbox, mailbox_auth, "wanted").status, 200);
  const std::vector<json> pushed = channel.drain();
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "wanted");
}

TEST_F(LiveChannelTest, AMailboxTokenIsCheckedOnSubscribeAndOnEveryPush) {
  // Binds the mailbox to `mailbox_auth`. Without a bound token the relay would have nothing to
  // hold "wrong" against and would accept it, as it does for `fresh` below.
  ASSERT_EQ(api.send_to_mailbox(mailbox, mailbox_auth, "binds").status, 200);
  WsClient channel(relay.port());
  const json refused = request(channel, subscribe_mailbox(mailbox, "wrong"));
  EXPECT_EQ(refused["type"], "error");
  EXPECT_EQ(refused["error"], "forbidden");

  // Subscribed before anyone used the mailbox, with a token that then loses the binding.
  const std::string fresh = unique_id("mailbox");
  EXPECT_EQ(request(channel, subscribe_mailbox(fresh, "loser"))["type"], "subscribed");
  // This first use binds `fresh` to `mailbox_auth`. The subscription made with "loser" was
  // confirmed earlier but no longer fits, so the token has to be compared again at the push.
  ASSERT_EQ(api.send_to_mailbox(fresh, mailbox_auth, "for the binder only").status, 200);
  // Goes to the mailbox whose subscribe was refused above, to show that a refusal leaves no
  // subscription behind.
  ASSERT_EQ(api.send_to_mailbox(mailbox, mailbox_auth, "not subscribed").status, 200);
  EXPECT_TRUE(channel.drain().empty());

  // Subscribing again with the right token replaces the old one.
  EXPECT_EQ(request(channel, subscribe_mailbox(fresh, mailbox_auth))["type"], "subscribed");
  ASSERT_EQ(api.send_to_mailbox(fresh, mailbox_auth, "now").status, 200);
  const std::vector<json> pushed = channel.drain();
  // One push, not two: the message missed under the old token is not sent later, and the renewed
  // subscription does not stand beside the old one.
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "now");
}

TEST_F(LiveChannelTest, WelcomesArePushedOnlyToTheInboxOwner) {
  // Publishing is what binds an inbox. Without it the stranger's "guess" would be confirmed too,
  // as happens to the squatter in the next test.
  ASSERT_EQ(api.publish_key_packages(inbox, inbox_auth, {"kp"}).status, 200);
  WsClient owner(relay.port());
  WsClient stranger(relay.port());
  EXPECT_EQ(request(owner, subscribe_welcome(inbox, inbox_auth))["type"], "subscribed");
  const json refused = request(stranger, subscribe_welcome(inbox, "guess"));
  EXPECT_EQ(refused["type"], "error");
  EXPECT_EQ(refused["error"], "forbidden");

  const json receipt = api.post_welcome(inbox, "welcome!").json();
  const std::vector<json> pushed = owner.drain();
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_EQ(pushed[0]["type"], "welcome");
  EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "welcome!");
  EXPECT_EQ(pushed[0]["envelope"]["seq"], receipt["seq"]);
  EXPECT_EQ(pushed[0]["envelope"]["timestamp_ms"], receipt["timestamp_ms"]);
  EXPECT_TRUE(stranger.drain().empty());
}

TEST_F(LiveChannelTest, AWelcomeSubscriptionMadeBeforeTheFirstPublishStartsWithIt) {
  // A new identity subscribes its inbox before its key packages reach the relay.
  WsClient owner(relay.port());
  WsClient squatter(relay.port());
  // While the inbox is unbound the relay cannot tell owner from squatter, so it confirms both and
  // leaves the decision to the publish.
  EXPECT_EQ(request(owner, subscribe_welcome(inbox, inbox_auth))["type"], "subscribed");
  EXPECT_EQ(request(squatter, subscribe_welcome(inbox, "squatter"))["type"], "subscribed");
  // A welcome can be posted to an unbound inbox, but it is pushed to nobody because no token
  // counts as the owner's yet.
  ASSERT_EQ(api.post_welcome(inbox, "unbound").status, 200);
  EXPECT_TRUE(owner.drain().empty());

  // Binds the inbox to the owner's token. Neither client subscribes again: the subscriptions they
  // already have are compared with it at the next push. "unbound" is not pushed afterwards, so the
  // owner gets one message.
  ASSERT_EQ(api.publish_key_packages(inbox, inbox_auth, {"kp"}).status, 200);
  ASSERT_EQ(api.post_welcome(inbox, "bound").status, 200);
  const std::vector<json> pushed = owner.drain();
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_EQ(pushed[0]["envelope"]["ciphertext"], "bound");
  EXPECT_TRUE(squatter.drain().empty());
}

TEST_F(LiveChannelTest, SubscriptionsBelongToOneConnection) {
  auto first = std::make_unique<WsClient>(relay.port());
  request(*first, subscribe_mailbox(mailbox, mailbox_auth));
  // Destroys the client without unsubscribing. The post below must still succeed and reach the
  // second client exactly once, whatever the first connection left behind.
  first.reset();
  WsClient second(relay.port());
  request(second, subscribe_mailbox(mailbox, mailbox_auth));
  ASSERT_EQ(api.send_to_mailbox(mailbox, mailbox_auth, "x").status, 200);
  EXPECT_EQ(second.drain().size(), 1);
}

TEST_F(LiveChannelTest, BadFramesGetAnErrorAndTheChannelStaysOpen) {
  WsClient channel(relay.port());
  // The rows move from text that is not JSON, through JSON that is not an object, to missing,
  // unknown, empty, wrongly typed and overlong fields. `{"type":"ping"}` fails because a command
  // is read from `op`; `type` is the key of the relay's own frames.
  const std::vector<std::string> frames{
      "not json",
      "[1,2,3]",
      R"("ping")",
      R"({"type":"ping"})",
      R"({"op":7})",
      R"({"op":"shout"})",
      R"({"op":"subscribe_mailbox","mailbox_id":"m"})",
      R"({"op":"subscribe_mailbox","auth":"a"})",
      R"({"op":"subscribe_mailbox","mailbox_id":"","auth":"a"})",
      R"({"op":"subscribe_mailbox","mailbox_id":"m","auth":""})",
      R"({"op":"subscribe_mailbox","mailbox_id":{"x":1},"auth":"a"})",
      R"({"op":"subscribe_welcome","inbox_id":"i","auth":5})",
      R"({"op":"unsubscribe_mailbox"})",
      std::string(R"({"op":"subscribe_mailbox","mailbox_id":")") + std::string(limits::kMaxIdBytes + 1, 'm') +
          R"(","auth":"a"})",
  };
  // All frames share one channel, so each reply also proves that the bad frame before it did not
  // close the connection.
  for (const std::string& frame : frames) {
    channel.send_text(frame);
    const auto reply = channel.next();
    ASSERT_TRUE(reply) << frame;
    EXPECT_EQ((*reply)["type"], "error") << frame;
  }
  // The same bytes sent as text are a valid ping, so it is the binary frame type that is refused.
  channel.send_binary(R"({"op":"ping"})");
  EXPECT_EQ((*channel.next())["type"], "error");
  // `request` reads the very next frame, so a pong here also shows that no second error was left
  // over from the frames above.
  EXPECT_EQ(request(channel, {{"op", "ping"}})["type"], "pong");
}

// The relay reads a message in small pieces; a message is handled once, whole, however it was
// cut into frames and pieces.
TEST_F(LiveChannelTest, LongAndFragmentedMessagesAreHandledWhole) {
  // Id and token are exactly at their limits and must be accepted. The bad-frame test covers an id
  // one byte longer.
  const std::string long_id(limits::kMaxIdBytes, 'l');
  const std::string long_auth(limits::kMaxTokenBytes, 'a');
  const std::string long_frame = subscribe_mailbox(long_id, long_auth).dump();
  // Padding JSON with white space keeps it valid and makes it span many pieces.
  const std::string padded_ping = R"({"op":"ping")" + std::string(20'000, ' ') + "}";
  // `frame_bytes` is the size at which `message` is cut. The padded ping is 20,013 bytes long, so
  // 1000-byte frames make 21 of it, the last with 13 bytes; a value equal to the length sends a
  // single frame.
  struct Case {
    std::string name;
    std::string message;
    std::size_t frame_bytes;
    std::string type;
  };
  const std::vector<Case> cases{
      {"long subscribe in one frame", long_frame, long_frame.size(), "subscribed"},
      {"long subscribe in 7-byte frames", long_frame, 7, "subscribed"},
      {"padded ping in one frame", padded_ping, padded_ping.size(), "pong"},
      {"padded ping in 1000-byte frames", padded_ping, 1000, "pong"},
      {"short ping in 1-byte frames", R"({"op":"ping"})", 1, "pong"},
  };
  WsClient channel(relay.port());
  // The cases share one channel, so bytes left over from one message would spoil the next.
  for (const Case& c : cases) {
    channel.send_fragmented(c.message, c.frame_bytes);
    const auto reply = channel.next();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ((*reply)["type"], c.type) << c.name;
  }
  // A long binary message gets one error, not one per piece, and the channel goes on.
  channel.send_fragmented(std::string(5'000, 'b'), 700, false);
  // 5,000 bytes in pieces of 700 make eight frames. With an error for each, seven would still be
  // queued and the ping below would read one of them instead of its pong.
  EXPECT_EQ((*channel.next())["type"], "error");
  EXPECT_EQ(request(channel, {{"op", "ping"}})["type"], "pong");
  // The long subscription took effect.
  ASSERT_EQ(api.send_to_mailbox(long_id, long_auth, "x").status, 200);
  const auto pushes = channel.drain();
  // `long_id` was subscribed twice above, once whole and once in 7-byte frames, yet the post is
  // pushed once.
  ASSERT_EQ(pushes.size(), 1);
  EXPECT_EQ(pushes[0]["mailbox_id"], long_id);
}

TEST_F(LiveChannelTest, AnOversizedFrameClosesTheChannel) {
  WsClient channel(relay.port());
  // White space alone is merely bad JSON, which would get an error on an open channel. The close
  // is therefore due to the size, one byte over the limit.
  channel.send_text(std::string(limits::kMaxFrameBytes + 1, ' '));
  EXPECT_TRUE(channel.wait_closed());
  // Also when the message only grows too large across its frames.
  WsClient fragmented(relay.port());
  // Makes two frames: one 1,000 bytes below the limit and one with the remaining 1,001. Each fits
  // by itself, but together they are one byte over, so the relay has to add up the sizes.
  fragmented.send_fragmented(std::string(limits::kMaxFrameBytes + 1, ' '), limits::kMaxFrameBytes - 1000);
  EXPECT_TRUE(fragmented.wait_closed());
}

TEST_F(LiveChannelTest, SubscriptionsPerConnectionAreBounded) {
  WsClient channel(relay.port());
  // Sends all requests before reading a reply, so the replies must be read in full below; one left
  // behind would be taken for the answer to `one-too-many`.
  for (std::size_t i = 0; i < limits::kMaxSubscriptionsPerChannel; ++i) {
    channel.send(subscribe_mailbox("m" + std::to_string(i), "a"));
  }
  for (std::size_t i = 0; i < limits::kMaxSubscriptionsPerChannel; ++i) {
    ASSERT_EQ((*channel.next())["type"], "subscribed") << i;
  }
  const json refused = request(channel, subscribe_mailbox("one-too-many", "a"));
  EXPECT_EQ(refused["error"], "too many subscriptions");
  // Renewing an existing subscription is still allowed, and so is a new one after a removal.
  EXPECT_EQ(request(channel, subscribe_mailbox("m0", "b"))["type"], "subscribed");
  // The confirmation is not checked but has to be read, or the next `request` would return it as
  // its own reply.
  request(channel, {{"op", "unsubscribe_mailbox"}, {"mailbox_id", "m1"}});
  EXPECT_EQ(request(channel, subscribe_mailbox("one-too-many", "a"))["type"], "subscribed");
}

}  // namespace
}  // namespace kz::relay::test
