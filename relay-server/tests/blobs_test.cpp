// Blobs: uploads need inbox or mailbox credentials, downloads only the id.

#include "limits.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

class BlobsTest : public RelayTest {
 protected:
  // Publishing binds the inbox to inbox_auth; without that its credentials would get 403, like the
  // never published inbox below. A failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(api.publish_key_packages(inbox, inbox_auth, {"kp"}).status, 200); }

  Headers inbox_credentials() const { return {{"X-Inbox-Id", inbox}, {"X-Inbox-Auth", inbox_auth}}; }

  const std::string inbox = unique_id("inbox");
  const std::string inbox_auth = std::string(64, 'a');
};

// Every byte value, so that nothing is treated as text on the way.
std::string all_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // 7 shares no factor with 256, so any 256 bytes in a row take every value once; byte 37, for
  // example, is 259 % 256 = 3.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

TEST_F(BlobsTest, UploadWithEitherCredentialAndDownloadByIdAlone) {
  // Not used before the loop, so the order of the rows matters: the second binds the mailbox and
  // the third shows that the same token still opens it.
  const std::string mailbox = unique_id("mailbox");
  const std::vector<std::pair<const char*, Headers>> credentials{
      {"inbox", inbox_credentials()},
      {"mailbox (first use binds it)", {{"X-Mailbox-Id", mailbox}, {"X-Mailbox-Auth", "guest-token"}}},
      {"mailbox again", {{"X-Mailbox-Id", mailbox}, {"X-Mailbox-Auth", "guest-token"}}},
  };
  for (const auto& [name, headers] : credentials) {
    const std::string bytes = all_bytes(70'000);
    const HttpReply uploaded = api.upload_blob(bytes, headers);
    ASSERT_EQ(uploaded.status, 200) << name << ": " << uploaded.body;
    const std::string blob_id = uploaded.json()["blob_id"];
    const HttpReply downloaded = api.download_blob(blob_id);
    EXPECT_EQ(downloaded.status, 200) << name;
    EXPECT_EQ(downloaded.header("content-type"), "application/octet-stream") << name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print 70,000 binary bytes.
    EXPECT_TRUE(downloaded.body == bytes) << name;
  }
}

TEST_F(BlobsTest, UploadsWithoutValidCredentialsAreRefused) {
  const std::string mailbox = unique_id("mailbox");
  // Binds the mailbox first. On an unused one, the upload with "wrong" would bind it and succeed.
  ASSERT_EQ(api.send_to_mailbox(mailbox, "mailbox-token", "x").status, 200);
  // An absent or half-given pair of headers is 401; a complete pair that does not match is 403.
  const struct {
    const char* name;
    Headers headers;
    unsigned status;
  } cases[] = {
      {"no credentials", {}, 401},
      {"inbox id without auth", {{"X-Inbox-Id", inbox}}, 401},
      {"mailbox id without auth", {{"X-Mailbox-Id", mailbox}}, 401},
      {"wrong inbox auth", {{"X-Inbox-Id", inbox}, {"X-Inbox-Auth", "wrong"}}, 403},
      {"inbox never published", {{"X-Inbox-Id", unique_id("inbox")}, {"X-Inbox-Auth", "x"}}, 403},
      {"wrong mailbox auth", {{"X-Mailbox-Id", mailbox}, {"X-Mailbox-Auth", "wrong"}}, 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api.upload_blob("data", c.headers).status, c.status) << c.name;
  }
}

TEST_F(BlobsTest, UnknownBlobIsNotFound) {
  EXPECT_EQ(api.download_blob("00112233445566778899aabbccddeeff").status, 404);
}

TEST_F(BlobsTest, ALargestPaddedFileFitsAndOneByteMoreDoesNot) {
  // 25 MiB pads to the next 64 KiB step above it; the cipher adds a 16-byte tag.
  constexpr std::size_t kLargestFile = 25 * 1024 * 1024;
  // 25 MiB is exactly 400 steps, and the padding still adds one: 401 * 65536 + 16 = 26,279,952
  // bytes.
  constexpr std::size_t kPadded = (kLargestFile / 65536 + 1) * 65536 + 16;
  const HttpReply uploaded = api.upload_blob(std::string(kPadded, 'z'), inbox_credentials());
  ASSERT_EQ(uploaded.status, 200);
  EXPECT_EQ(api.download_blob(uploaded.json()["blob_id"]).body.size(), kPadded);

  // Measured from the limit itself, while the upload above uses the computed size, so a limit
  // lowered beneath that size fails the test.
  EXPECT_EQ(api.upload_blob(std::string(limits::kMaxBlobBytes + 1, 'z'), inbox_credentials()).status, 413);
}

}  // namespace
}  // namespace kz::relay::test
