// Feeds arbitrary bytes, as sent by a client after the WebSocket handshake, through the frame
// parser of the live channel's stream and every complete text message through the channel's
// frame handling with a real store and hub.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sodium.h>

#include "hub.hpp"
#include "limits.hpp"
#include "live_channel.hpp"
#include "memory_store.hpp"

namespace {

using namespace kz::relay;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::string_view kHandshake =
    "GET /ws HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

class CountingSubscriber final : public Subscriber {
 public:
  void deliver(std::shared_ptr<const std::string> frame) override { bytes += frame->size(); }
  void close_for_resync() override {}
  std::size_t bytes = 0;
};

struct Relay {
  Relay() {
    if (sodium_init() < 0) __builtin_trap();
  }
  Hub hub;
  MemoryStore store{std::chrono::hours(1), 64 * 1024 * 1024, hub};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Relay relay;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  boost::asio::io_context ioc;
  beast::test::stream server(ioc);
  beast::test::stream client(ioc);
  server.connect(client);
  server.append(beast::string_view(kHandshake.data(), kHandshake.size()));
  websocket::stream<beast::test::stream&> ws(server);
  ws.read_message_max(limits::kMaxFrameBytes);
  beast::error_code ec;
  ws.accept(ec);
  if (ec) __builtin_trap();  // the handshake is fixed and valid
  server.append(beast::string_view(input.data(), input.size()));
  client.close();

  auto subscriber = std::make_shared<CountingSubscriber>();
  {
    LiveChannel channel(relay.store, relay.hub, subscriber);
    beast::flat_buffer buffer;
    while (true) {
      ws.read(buffer, ec);
      if (ec) break;
      if (ws.got_text()) (void)channel.handle(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      // A post to a mailbox the frames may have subscribed, so pushes run too.
      (void)relay.store.post_to_mailbox("m", TokenHash::of("a"), "ciphertext");
    }
  }
  return 0;
}
