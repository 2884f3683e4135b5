/*
 * Tests the random ticket behind an invite and the sealing of a payload under the ticket's hex
 * key. Sealed payloads are base64 text whose length reveals only a padding bucket. The failure
 * tables call the functions with bad keys or altered payloads and compare whole messages, so they
 * also record which check runs first.
 */
#include "vez_crypto_core/invite.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core::invite {
namespace {

using testing::expect_message;

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(InviteTicket, ThreeFreshLowerCaseHexFields) {
  const InviteTicket a = generate_invite_ticket();
  const InviteTicket b = generate_invite_ticket();
  const std::regex hex32("^[0-9a-f]{32}$"), hex64("^[0-9a-f]{64}$");
  // The two mailbox fields are 16 random bytes in hex and the key is 32; id and auth must also
  // differ within one ticket.
  for (const InviteTicket& t : {a, b}) {
    EXPECT_TRUE(std::regex_match(t.mailbox_id, hex32));
    EXPECT_TRUE(std::regex_match(t.mailbox_auth, hex32));
    EXPECT_TRUE(std::regex_match(t.sym_key_hex, hex64));
    EXPECT_NE(t.mailbox_id, t.mailbox_auth);
  }
  EXPECT_NE(a.mailbox_id, b.mailbox_id);
  EXPECT_NE(a.mailbox_auth, b.mailbox_auth);
  EXPECT_NE(a.sym_key_hex, b.sym_key_hex);
  EXPECT_EQ(to_json(a), R"({"mailbox_id":")" + a.mailbox_id + R"(","mailbox_auth":")" + a.mailbox_auth +
                            R"(","sym_key_hex":")" + a.sym_key_hex + R"("})");
}

TEST(InvitePayload, SealsFreshlyAndOpensWithEitherKeyCase) {
  const std::string key = generate_invite_ticket().sym_key_hex;
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Each payload is sealed with one spelling of the key and opened with the other, so the hex case
  // cannot influence the key bytes.
  const std::string first = encrypt_invite_payload(key, as_bytes(R"({"kind":"join"})"));
  const std::string second = encrypt_invite_payload(upper, as_bytes(R"({"kind":"join"})"));
  EXPECT_NE(first, second);
  EXPECT_EQ(text_of(decrypt_invite_payload(upper, first)), R"({"kind":"join"})");
  EXPECT_EQ(text_of(decrypt_invite_payload(key, second)), R"({"kind":"join"})");
}

TEST(InvitePayload, SizeFollowsTheBucket) {
  const std::string key = generate_invite_ticket().sym_key_hex;
  // 24 + 512 + 16 = 552 bytes make 736 base64 characters. Padding needs at least one byte, so 511
  // still fits this bucket and 512 needs the next: 1064 bytes, or 1420 characters.
  EXPECT_EQ(encrypt_invite_payload(key, as_bytes("{}")).size(), 736u);
  EXPECT_EQ(encrypt_invite_payload(key, as_bytes(std::string(511, 'x'))).size(), 736u);
  // 24 + 1024 + 16 bytes
  EXPECT_EQ(encrypt_invite_payload(key, as_bytes(std::string(512, 'x'))).size(), 1420u);
}

TEST(InvitePayload, KeyTextIsChecked) {
  const std::string payload = encrypt_invite_payload(std::string(64, 'a'), as_bytes("{}"));
  // Text that is not hex, by odd length or a foreign character, fails before the size check. 62
  // and 66 characters decode well, but to 31 and 33 bytes.
  const std::pair<std::string, std::string_view> cases[] = {
      {std::string(63, 'a'), "Cryptographic error: invalid invite key hex"},
      {std::string(63, 'a') + "g", "Cryptographic error: invalid invite key hex"},
      {std::string(62, 'a'), "Cryptographic error: invite key must be 32 bytes"},
      {std::string(66, 'a'), "Cryptographic error: invite key must be 32 bytes"},
      {"", "Cryptographic error: invite key must be 32 bytes"},
  };
  for (const auto& [key, message] : cases) {
    SCOPED_TRACE(key.size());
    expect_message([&] { (void)encrypt_invite_payload(key, as_bytes("{}")); }, message);
    // The payload was sealed properly, so the key is the only possible cause of the error.
    expect_message([&] { (void)decrypt_invite_payload(key, payload); }, message);
  }
}

TEST(InvitePayload, OpeningChecksInOrder) {
  const std::string key = generate_invite_ticket().sym_key_hex;
  const std::string other = generate_invite_ticket().sym_key_hex;
  const std::string payload = encrypt_invite_payload(key, as_bytes("{}"));
  Bytes flipped = *base64_decode(payload);
  // Offset 40 lies beyond the 24-byte nonce, so the change hits the sealed part.
  flipped[40] ^= 0x20;
  // Thirty bytes encode to 40 characters without padding, so 38 plus one equals sign is malformed.
  // 24 bytes leave nothing after the nonce and are too short, whereas 30 pass the length check and
  // fail on decryption, with the same message as a wrong key.
  const struct {
    std::string key, payload;
    std::string_view message;
  } cases[] = {
      {key, payload.substr(0, payload.size() - 1), "Cryptographic error: invalid invite payload b64"},
      {key, base64_encode(Bytes(30, 7)).substr(0, 38) + "=", "Cryptographic error: invalid invite payload b64"},
      {key, base64_encode(Bytes(24, 7)), "Cryptographic error: invite payload too short"},
      {key, "", "Cryptographic error: invite payload too short"},
      {key, base64_encode(Bytes(30, 7)), "Cryptographic error: invite decryption failed"},
      {other, payload, "Cryptographic error: invite decryption failed"},
      {key, base64_encode(flipped), "Cryptographic error: invite decryption failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 16));
    expect_message([&] { (void)decrypt_invite_payload(c.key, c.payload); }, c.message);
  }
}

}  // namespace
}  // namespace vez_crypto_core::invite
