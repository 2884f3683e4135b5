// WebSocket framing as the relay reads it, byte for byte over a raw TCP connection: every broken
// frame is answered with the right close code and the end of the connection, and the legal but
// unusual forms work.

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "frame_reader.hpp"
#include "limits.hpp"
#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

namespace net = boost::asio;

using namespace opcode;

// Writes WebSocket frames bit by bit, legal and broken, and compares the relay's answers with
// exact bytes and close codes. client_frame turns a FrameShape into wire bytes, and the small
// helpers after it cover the common shapes. RawChannel does the HTTP upgrade, sends such bytes
// untouched and cuts the relay's stream back into ServerFrames, keeping unread bytes in one buffer
// between calls. Tests read every expected frame with next() before asking hung_up(), since
// leftover bytes there count as an unexpected answer. Most cases sit in tables whose names are
// printed on failure.
constexpr std::string_view kPingMessage = R"({"op":"ping"})";

// The defaults describe a correct frame: final, masked, text, shortest length form. A case
// therefore names just the fields it bends. Designated initializers must follow declaration order,
// so reordering these fields breaks the callers.
struct FrameShape {
  std::uint8_t opcode = kText;
  std::string payload;
  bool final = true;
  bool masked = true;
  std::uint8_t rsv = 0;  // the three bits, as they sit in the first byte
  // The length as it is written: 0 picks the shortest form; 126 or 127 force that form; then
  // `claimed` overrides the written length (the payload sent stays as given).
  unsigned length_form = 0;
  std::optional<std::uint64_t> claimed;
};

// One frame as a client writes it.
std::string client_frame(const FrameShape& shape) {
  // A fixed key keeps the bytes the same on every run. None of its bytes is zero, so masking
  // changes every payload byte and a relay that forgot to unmask could not read the message.
  static constexpr std::array<unsigned char, 4> kMask{0x37, 0xfa, 0x21, 0x3d};
  std::string out;
  // A final text frame starts with 0x80 | 0x01 = 0x81; with `rsv` 0x40 it becomes 0xC1.
  out.push_back(static_cast<char>((shape.final ? 0x80 : 0) | shape.rsv | shape.opcode));
  const std::uint64_t length = shape.claimed.value_or(shape.payload.size());
  // Form 0 means the length fits in the second byte itself. Forcing 126 on the 13-byte ping
  // message writes 126 followed by 00 0D, a longer form than the length needs, which the protocol
  // forbids.
  const unsigned form = shape.length_form != 0 ? shape.length_form : length < 126 ? 0 : length <= 0xFFFF ? 126 : 127;
  const char mask_bit = shape.masked ? static_cast<char>(0x80) : 0;
  const std::size_t length_bytes = form == 126 ? 2 : form == 127 ? 8 : 0;
  // The top bit says the payload is masked, the low seven hold the length or the form: a masked
  // 13-byte payload gives 0x8D.
  out.push_back(static_cast<char>(mask_bit | (form == 0 ? length : form)));
  // Most significant byte first, as the protocol wants: 200 in two bytes goes out as 00 C8. The
  // loop does nothing for form 0.
  for (std::size_t i = length_bytes; i > 0; --i) out.push_back(static_cast<char>((length >> (8 * (i - 1))) & 0xFF));
  // Without the mask bit there is no key on the wire, so the payload follows the length directly.
  if (!shape.masked) return out + shape.payload;
  out.append(reinterpret_cast<const char*>(kMask.data()), kMask.size());
  for (std::size_t i = 0; i < shape.payload.size(); ++i) {
    // The key repeats every four bytes and starts again with each frame. The first byte of a JSON
    // payload, 0x7B, goes out as 0x7B ^ 0x37 = 0x4C.
    out.push_back(static_cast<char>(static_cast<unsigned char>(shape.payload[i]) ^ kMask[i % 4]));
  }
  return out;
}

// With `final` false this opens a fragmented message, which continuation() must then carry on and
// finish.
std::string text(std::string_view payload, bool final = true) {
  return client_frame({.opcode = kText, .payload = std::string(payload), .final = final});
}
// Fragments after the first carry this opcode instead of the message's own; the first one alone
// says whether the message is text or binary.
std::string continuation(std::string_view payload, bool final = true) {
  return client_frame({.opcode = kContinuation, .payload = std::string(payload), .final = final});
}
// Does not check the 125-byte limit on control payloads, so tests can build frames that exceed it.
std::string control(std::uint8_t opcode, std::string_view payload) {
  return client_frame({.opcode = opcode, .payload = std::string(payload)});
}
// The code goes first, high byte first: 1000 is 0x03E8 and becomes 03 E8. The braces matter: they
// build a string from the two characters, where parentheses would mean a count and a character.
std::string close_payload(std::uint16_t code, std::string_view reason = {}) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + std::string(reason);
}

// Keeps the first byte whole, so one comparison with 0x81 or 0x8A checks the final bit, the
// reserved bits and the opcode together.
struct ServerFrame {
  std::uint8_t first_byte = 0;
  std::string payload;

  [[nodiscard]] std::uint8_t opcode() const { return first_byte & 0x0F; }
  // The status of a close frame; 0 when it carries none.
  [[nodiscard]] unsigned close_code() const {
    // A close frame may have an empty body; both bytes must be there before they are read.
    if (payload.size() < 2) return 0;
    // The casts keep a byte such as 0xE8 from turning negative where char is signed, which would
    // spoil the OR. 03 E8 gives 768 + 232 = 1000.
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
  }
};

// A live channel on a plain socket: the upgrade by hand, then frames exactly as given.
class RawChannel {
 public:
  explicit RawChannel(std::uint16_t port) : socket_(ioc_) {
    connect_from(socket_, "127.0.0.1", port);
    // Small writes leave at once instead of being gathered into larger segments, which matters for
    // the case that sends a frame byte by byte.
    socket_.set_option(net::ip::tcp::no_delay(true));
    // Every read gives up after a while, so a relay that stays silent fails the test.
    const timeval wait{5, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    send(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // May read past the blank line. The result counts the bytes up to and including it, not all
    // that arrived. Throws if the relay closes first, which is one way a refused connection shows.
    const std::size_t header_end = net::read_until(socket_, net::dynamic_buffer(received_), "\r\n\r\n");
    if (!received_.starts_with("HTTP/1.1 101")) throw std::runtime_error("upgrade refused: " + received_);
    // Removes the HTTP header alone, so frame bytes that arrived with it stay for next().
    received_.erase(0, header_end);
  }

  void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes.data(), bytes.size())); }

  // The next frame from the relay; none when it hung up or stayed silent.
  std::optional<ServerFrame> next() {
    // The header is read in stages, since the second byte decides how many more are needed.
    // Nothing is removed from the buffer until the whole frame is there.
    if (!fill(2)) return std::nullopt;
    const auto length7 = static_cast<unsigned>(static_cast<unsigned char>(received_[1]) & 0x7F);
    const std::size_t length_bytes = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    if (!fill(2 + length_bytes)) return std::nullopt;
    std::uint64_t length = length7;
    if (length_bytes != 0) {
      length = 0;
      // The extended length comes high byte first: 00 C8 becomes 0, then 200.
      for (std::size_t i = 0; i < length_bytes; ++i)
        length = (length << 8) | static_cast<unsigned char>(received_[2 + i]);
    }
    const std::size_t header = 2 + length_bytes;
    if (!fill(header + length)) return std::nullopt;
    ServerFrame frame{static_cast<std::uint8_t>(received_[0]), received_.substr(header, length)};
    // Whatever follows stays buffered, so two replies that arrive in one read come out of two
    // calls.
    received_.erase(0, header + length);
    return frame;
  }

  // True when the relay ends the connection after what it has sent so far.
  bool hung_up() {
    // Bytes left here were sent after the last frame read, so the relay said more than the test
    // expected.
    if (!received_.empty()) return false;
    std::array<char, 64> chunk{};
    boost::system::error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(chunk), ec);
    // Both an orderly end and a reset count as hanging up; further data makes this false.
    return n == 0 && (ec == net::error::eof || ec == net::error::connection_reset);
  }

 private:
  // Reads until at least `size` bytes are buffered and may take in more. When the stream ends
  // first it returns false and keeps what did arrive.
  bool fill(std::size_t size) {
    while (received_.size() < size) {
      std::array<char, 4096> chunk{};
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(net::buffer(chunk), ec);
      received_.append(chunk.data(), n);
      if (ec) return received_.size() >= size;
    }
    return true;
  }

  // Must stay ahead of `socket_`: members are built in declaration order and the socket is
  // constructed from this context.
  net::io_context ioc_;
  net::ip::tcp::socket socket_;
  std::string received_;
};

// GoogleTest builds a new fixture for each test, so every test gets its own relay, while the cases
// inside one test share it.
class FramesTest : public ::testing::Test {
 protected:
  RelayProcess relay;
};

TEST_F(FramesTest, BrokenFramesCloseTheChannelWithTheirCode) {
  // Control frames may carry 125 bytes at most. The ping has 126, and so has the close: two for
  // the code and 124 for the reason.
  constexpr unsigned kProtocolError = 1002;
  // These byte sequences look like UTF-8 but are not allowed: C0 AF spells a slash in two bytes,
  // ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and E2 82 lacks its third byte.
  constexpr unsigned kInvalidText = 1007;
  // The limit applies to the joined message too: fragments of limit - 10 and a claimed 11 bytes
  // come to one byte over, though each is small enough alone.
  constexpr unsigned kTooBig = 1009;
  struct Case {
    std::string name;
    std::string bytes;
    unsigned code;
  };
  // Opens a text message and leaves it unfinished. Until it ends, the next data frame has to be a
  // continuation, so a new text or binary frame is an error.
  const std::string partial = text(R"({"op":)", false);
  const std::vector<Case> cases{
      {"unmasked", client_frame({.payload = std::string(kPingMessage), .masked = false}), kProtocolError},
      {"reserved data opcode", client_frame({.opcode = 0x3, .payload = "x"}), kProtocolError},
      {"reserved control opcode", client_frame({.opcode = 0xB}), kProtocolError},
      {"RSV1 without an extension", client_frame({.payload = std::string(kPingMessage), .rsv = 0x40}), kProtocolError},
      {"RSV3 without an extension", client_frame({.payload = std::string(kPingMessage), .rsv = 0x10}), kProtocolError},
      {"fragmented ping", client_frame({.opcode = kPing, .payload = "a", .final = false}), kProtocolError},
      {"ping over 125 bytes", control(kPing, std::string(126, 'p')), kProtocolError},
      {"close over 125 bytes", control(kClose, close_payload(1000, std::string(124, 'r'))), kProtocolError},
      {"64-bit length with its top bit", client_frame({.length_form = 127, .claimed = std::uint64_t{1} << 63}),
       kProtocolError},
      {"16-bit form for a short length", client_frame({.payload = std::string(kPingMessage), .length_form = 126}),
       kProtocolError},
      {"64-bit form for a 16-bit length", client_frame({.payload = std::string(200, ' '), .length_form = 127}),
       kProtocolError},
      {"continuation without a start", continuation(kPingMessage), kProtocolError},
      {"text inside a fragmented message", partial + text(kPingMessage), kProtocolError},
      {"binary inside a fragmented message", partial + client_frame({.opcode = kBinary, .payload = "b"}),
       kProtocolError},
      {"close with a one-byte body", control(kClose, "\x03"), kProtocolError},
      {"close with a reserved code", control(kClose, close_payload(1005)), kProtocolError},
      {"close with an unassigned code", control(kClose, close_payload(2000)), kProtocolError},
      {"close with a code beyond 4999", control(kClose, close_payload(5000)), kProtocolError},
      {"close with a reason that is not UTF-8", control(kClose, close_payload(1000, "\xff")), kInvalidText},
      // Only the header is sent: the size is refused before any payload is waited for.
      {"message over the limit", client_frame({.claimed = limits::kMaxFrameBytes + 1}), kTooBig},
      {"binary message over the limit", client_frame({.opcode = kBinary, .claimed = limits::kMaxFrameBytes + 1}),
       kTooBig},
      {"fragments over the limit together",
       text(std::string(limits::kMaxFrameBytes - 10, ' '), false) +
           client_frame({.opcode = kContinuation, .claimed = 11}),
       kTooBig},
      {"text that is not UTF-8", text("{\"op\":\"\xc3\x28\"}"), kInvalidText},
      {"overlong UTF-8", text("\xc0\xaf"), kInvalidText},
      {"UTF-16 surrogate in UTF-8", text("\xed\xa0\x80"), kInvalidText},
      {"code point beyond Unicode", text("\xf4\x90\x80\x80"), kInvalidText},
      {"UTF-8 cut off at the message end", text("abc\xe2\x82", false) + continuation(""), kInvalidText},
  };
  // Each case needs a fresh channel because the one before it ended with a close.
  for (const Case& c : cases) {
    RawChannel channel(relay.port());
    channel.send(c.bytes);
    const auto frame = channel.next();
    // Has to be an ASSERT, as the lines below dereference the frame.
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->opcode(), kClose) << c.name;
    EXPECT_EQ(frame->close_code(), c.code) << c.name;
    // The test sends nothing in reply to the relay's close, so the relay has to end the stream by
    // itself.
    EXPECT_TRUE(channel.hung_up()) << c.name;
  }
}

TEST_F(FramesTest, LegalButUnusualFramesAreAnswered) {
  // A ping message padded to exactly the limit still fits.
  const std::string longest = R"({"op":"ping")" + std::string(limits::kMaxFrameBytes - kPingMessage.size(), ' ') + "}";
  // The opening part has 12 characters, the padding is the limit less 13 and the brace adds one.
  // Spaces before the brace are legal JSON, so the padded message still parses.
  ASSERT_EQ(longest.size(), limits::kMaxFrameBytes);
  const std::string pong_reply = R"({"type":"pong"})";
  struct Case {
    std::string name;
    std::vector<std::string> writes;  // each written on its own
    std::vector<ServerFrame> replies;
  };
  // 0x81 is a final text frame; the 0x8A in the cases is a final pong, the protocol's own answer
  // to a ping frame.
  const ServerFrame pong_message{0x81, pong_reply};
  // Two header bytes, four key bytes and 13 of payload make 19 writes, so the relay has to resume
  // from any point inside a frame.
  std::vector<std::string> byte_by_byte;
  for (const char byte : text(kPingMessage)) {
    byte_by_byte.emplace_back(1, byte);
  }
  // A ping between fragments is answered first, as the message around it is not complete yet. The
  // split character is C3 A9, so UTF-8 checking must carry over from one fragment to the next. The
  // cases built from `longest` depend on the limit: client_frame picks the 64-bit form only above
  // 65,535 bytes, and the cut at 40,000 needs a message at least that long.
  const std::vector<Case> cases{
      {"ping between fragments",
       {text(R"({"op":)", false) + control(kPing, "hi") + continuation(R"("ping"})")},
       {{0x8A, "hi"}, pong_message}},
      {"empty ping", {control(kPing, "")}, {{0x8A, ""}}},
      {"unsolicited pong", {control(kPong, "ignored") + text(kPingMessage)}, {pong_message}},
      {"16-bit length", {text(R"({"op":"ping")" + std::string(200, ' ') + "}")}, {pong_message}},
      {"64-bit length at the limit", {text(longest)}, {pong_message}},
      {"limit reached across fragments",
       {text(longest.substr(0, 40'000), false) + continuation(longest.substr(40'000))},
       {pong_message}},
      {"empty fragments around a message",
       {text("", false) + continuation(kPingMessage, false) + continuation("")},
       {pong_message}},
      {"UTF-8 character split between fragments",
       {text("{\"op\":\"ping\",\"x\":\"\xc3", false) + continuation("\xa9\"}")},
       {pong_message}},
      {"header and payload byte by byte", byte_by_byte, {pong_message}},
      {"two messages in one write", {text(kPingMessage) + text(kPingMessage)}, {pong_message, pong_message}},
  };
  // All cases share this channel, so each also shows that the one before left the relay ready for
  // a new message.
  RawChannel channel(relay.port());
  for (const Case& c : cases) {
    for (const std::string& bytes : c.writes) channel.send(bytes);
    // Replies are expected in this order. One too many would stay buffered and shift what the next
    // case reads.
    for (const ServerFrame& expected : c.replies) {
      const auto frame = channel.next();
      ASSERT_TRUE(frame) << c.name;
      EXPECT_EQ(frame->first_byte, expected.first_byte) << c.name;
      EXPECT_EQ(frame->payload, expected.payload) << c.name;
    }
  }
}

TEST_F(FramesTest, AClientCloseIsEchoedAndTheRelayHangsUp) {
  struct Case {
    std::string name;
    std::string payload;
    // 0 stands for a close frame without a body, matching what close_code() returns for one.
    unsigned echoed;
  };
  const std::vector<Case> cases{
      {"normal with a reason", close_payload(1000, "bye ü"), 1000},
      {"going away", close_payload(1001), 1001},
      {"application code", close_payload(4000, "app"), 4000},
      {"no status", "", 0},
  };
  for (const Case& c : cases) {
    RawChannel channel(relay.port());
    // Replies already due go out before the close.
    channel.send(text(kPingMessage) + control(kClose, c.payload) + text(kPingMessage));
    const auto reply = channel.next();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->payload, R"({"type":"pong"})") << c.name;
    const auto close = channel.next();
    ASSERT_TRUE(close) << c.name;
    EXPECT_EQ(close->first_byte, 0x88) << c.name;
    EXPECT_EQ(close->close_code(), c.echoed) << c.name;
    // The echo carries the two-byte code alone: the reason "bye ü" does not come back.
    EXPECT_EQ(close->payload.size(), c.echoed == 0 ? 0U : 2U) << c.name;
    // Also shows that the ping written after the close gets no answer, since a second pong would
    // make hung_up() false.
    EXPECT_TRUE(channel.hung_up()) << c.name;
  }
}

// After its close frame the relay waits a while for the client to hang up, and no longer: a
// client that keeps the socket open must not hold the connection (and its place) for good.
TEST(FramesLingerTest, AClientThatNeverHangsUpLosesTheConnectionAfterAWhile) {
  // With room for a single connection, a second one from the same address can succeed only after
  // the first has been let go.
  RelayProcess relay({"--max-conns-per-client", "1"});
  RawChannel stubborn(relay.port());
  // A reserved opcode makes the relay close with 1002. `stubborn` stays in scope to the end of the
  // test, so its socket remains open throughout.
  stubborn.send(client_frame({.opcode = 0x3}));
  const auto close = stubborn.next();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code(), 1002U);
  // Still held: the one connection this address may have is taken.
  EXPECT_ANY_THROW(RawChannel{relay.port()});
  std::optional<RawChannel> next;
  // Up to 40 tries with 250 ms pauses, about ten seconds in all. When the constructor throws, the
  // optional stays empty and the loop goes on.
  for (int attempt = 0; attempt < 40 && !next; ++attempt) {
    try {
      next.emplace(relay.port());
    } catch (const std::exception&) {
      std::this_thread::sleep_for(250ms);
    }
  }
  ASSERT_TRUE(next);
  // An accepted upgrade is not enough; the new channel must also answer a message.
  next->send(text(kPingMessage));
  EXPECT_EQ(next->next()->payload, R"({"type":"pong"})");
}

}  // namespace
}  // namespace kz::relay::test
