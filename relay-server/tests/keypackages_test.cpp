// Key packages: publishing binds the inbox, count and claim, the last-resort package.

#include "limits.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

using nlohmann::json;

// Drives the relay over HTTP through the inherited `api` client and judges it by its replies
// alone. The tests publish one-time packages and an optional last-resort one under a token, count
// what is left with that token, and claim without it. Order within a test matters: the first
// accepted publish binds the inbox to its token, and a claim uses up a one-time package but not
// the last resort.
class KeyPackagesTest : public RelayTest {
 protected:
  // GoogleTest builds the fixture anew for each test, so the id is drawn again each time. The
  // tests that expect 404 or an exact count need an inbox that nobody has published to.
  const std::string inbox = unique_id("inbox");
  const std::string auth = std::string(64, 'a');
};

TEST_F(KeyPackagesTest, PublishAnswersHowManyOneTimePackagesAreHeld) {
  // The last-resort package is not counted: two one-time packages plus `lr1` answer 2.
  EXPECT_EQ(api.publish_key_packages(inbox, auth, {"kp1", "kp2"}, "lr1").json()["stored"], 2);
  // `stored` is the total held after the call, not the number just sent: 2 held plus 1 new gives
  // 3.
  EXPECT_EQ(api.publish_key_packages(inbox, auth, {"kp3"}).json()["stored"], 3);
  const HttpReply count = api.count_key_packages(inbox, auth);
  EXPECT_EQ(count.status, 200);
  EXPECT_EQ(count.json()["remaining"], 3);
}

TEST_F(KeyPackagesTest, ClaimHandsOutEachOneTimePackageOnceThenKeepsTheLastResort) {
  ASSERT_EQ(api.publish_key_packages(inbox, auth, {"kp1", "kp2"}, "lr1").status, 200);
  // One-time packages leave in the order they were published, and claiming takes no token.
  EXPECT_EQ(api.claim_key_package(inbox).json()["key_package"], "kp1");
  EXPECT_EQ(api.claim_key_package(inbox).json()["key_package"], "kp2");
  EXPECT_EQ(api.count_key_packages(inbox, auth).json()["remaining"], 0);
  // Claims twice, because one claim could not tell a last-resort package that stays from one that
  // is used up when handed out.
  for (int i = 0; i < 2; ++i) {
    const HttpReply claim = api.claim_key_package(inbox);
    EXPECT_EQ(claim.status, 200);
    EXPECT_EQ(claim.json()["key_package"], "lr1");
  }
  // A new last-resort package replaces the old one.
  ASSERT_EQ(api.publish_key_packages(inbox, auth, {}, "lr2").json()["stored"], 0);
  EXPECT_EQ(api.claim_key_package(inbox).json()["key_package"], "lr2");
}

TEST_F(KeyPackagesTest, ClaimIsGoneOnlyWhenNeitherKindIsLeft) {
  ASSERT_EQ(api.publish_key_packages(inbox, auth, {"kp1"}).status, 200);
  EXPECT_EQ(api.claim_key_package(inbox).status, 200);
  // 410 rather than 404: the inbox is still bound and known, it has only run out.
  EXPECT_EQ(api.claim_key_package(inbox).status, 410);
  ASSERT_EQ(api.publish_key_packages(inbox, auth, {}, "lr").status, 200);
  EXPECT_EQ(api.claim_key_package(inbox).status, 200);
}

TEST_F(KeyPackagesTest, UnknownInboxIsNotFound) {
  // No token is bound yet, so there is nothing to compare `auth` with and the answer is 404, not
  // 403.
  EXPECT_EQ(api.count_key_packages(inbox, auth).status, 404);
  EXPECT_EQ(api.claim_key_package(inbox).status, 404);
  // Welcomes posted to an inbox do not make it known for key packages.
  ASSERT_EQ(api.post_welcome(inbox, "w").status, 200);
  EXPECT_EQ(api.count_key_packages(inbox, auth).status, 404);
  EXPECT_EQ(api.claim_key_package(inbox).status, 404);
}

TEST_F(KeyPackagesTest, TheFirstPublishBindsTheInboxToItsToken) {
  ASSERT_EQ(api.publish_key_packages(inbox, auth, {"kp1"}).status, 200);
  const std::string other = std::string(64, 'b');
  // Carries both kinds of package so that the two claims below can show that neither got in: the
  // second would answer 200 with a stored last resort, not 410.
  EXPECT_EQ(api.publish_key_packages(inbox, other, {"evil"}, "evil").status, 403);
  EXPECT_EQ(api.count_key_packages(inbox, other).status, 403);
  EXPECT_EQ(api.claim_key_package(inbox).json()["key_package"], "kp1");
  EXPECT_EQ(api.claim_key_package(inbox).status, 410);
}

TEST_F(KeyPackagesTest, IdsOutsideTheUriComponentSetArePercentDecoded) {
  // Left raw, the slash would split the path, the `?` would start the query and the `%` an escape.
  // Publish, count and claim must all arrive at the same inbox for the checks to hold.
  const std::string odd = "inbox with/slash?&%" + unique_id("x");
  ASSERT_EQ(api.publish_key_packages(odd, auth, {"kp"}).status, 200);
  EXPECT_EQ(api.count_key_packages(odd, auth).json()["remaining"], 1);
  EXPECT_EQ(api.claim_key_package(odd).json()["key_package"], "kp");
}

TEST_F(KeyPackagesTest, MalformedPublishRequestsAreRefused) {
  const std::string too_big(limits::kMaxKeyPackageBytes + 1, 'k');
  // One-byte packages, so only their number is too large. That is answered with 413, while a
  // single oversized package gets 400.
  const json too_many{{"inbox_id", inbox},
                      {"key_packages", std::vector<std::string>(limits::kMaxKeyPackagesPerInbox + 1, "k")}};
  struct Case {
    const char* name;
    std::string body;
    Headers headers;
    unsigned status;
  };
  // Gets the rows that use it past the token check, so that their 400 or 413 comes from the body.
  const Headers authed{{"X-Inbox-Auth", auth}};
  const std::vector<Case> cases{
      {"no auth header", json{{"inbox_id", inbox}, {"key_packages", {"k"}}}.dump(), {}, 401},
      {"not JSON", "{\"inbox_id\":", authed, 400},
      {"JSON but not an object", "[1,2]", authed, 400},
      {"missing inbox_id", json{{"key_packages", {"k"}}}.dump(), authed, 400},
      {"inbox_id not a string", json{{"inbox_id", 7}, {"key_packages", {"k"}}}.dump(), authed, 400},
      {"empty inbox_id", json{{"inbox_id", ""}, {"key_packages", {"k"}}}.dump(), authed, 400},
      {"missing key_packages", json{{"inbox_id", inbox}}.dump(), authed, 400},
      {"package not a string", json{{"inbox_id", inbox}, {"key_packages", {1}}}.dump(), authed, 400},
      {"empty package", json{{"inbox_id", inbox}, {"key_packages", {""}}}.dump(), authed, 400},
      {"oversized package", json{{"inbox_id", inbox}, {"key_packages", {too_big}}}.dump(), authed, 400},
      {"last resort not a string",
       json{{"inbox_id", inbox}, {"key_packages", json::array()}, {"last_resort_key_package", 5}}.dump(), authed, 400},
      {"more packages than an inbox holds", too_many.dump(), authed, 413},
  };
  // Posts raw bodies, since `publish_key_packages` takes typed lists and a token and could not
  // express these rows.
  for (const Case& c : cases) {
    EXPECT_EQ(api.http.post("/api/v1/keypackages", c.body, c.headers).status, c.status) << c.name;
  }
  // Nothing of it was stored.
  EXPECT_EQ(api.count_key_packages(inbox, auth).status, 404);
}

TEST_F(KeyPackagesTest, AnInboxHoldsABoundedNumberOfPackages) {
  // Two halves add up to the limit exactly only while the limit is even, which the last two checks
  // rely on. The packages are all the same text, so equal packages count separately.
  const std::vector<std::string> half(limits::kMaxKeyPackagesPerInbox / 2, "kp");
  ASSERT_EQ(api.publish_key_packages(inbox, auth, half).status, 200);
  ASSERT_EQ(api.publish_key_packages(inbox, auth, half).status, 200);
  // The limit is on what the inbox holds in total, not on one request: a batch of one is refused
  // here, and the count shows that the stored ones stay.
  EXPECT_EQ(api.publish_key_packages(inbox, auth, {"one more"}).status, 413);
  EXPECT_EQ(api.count_key_packages(inbox, auth).json()["remaining"], limits::kMaxKeyPackagesPerInbox);
}

}  // namespace
}  // namespace kz::relay::test
