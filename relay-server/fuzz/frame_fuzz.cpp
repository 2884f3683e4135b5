// Feeds arbitrary bytes, as sent by a client after the WebSocket handshake, through the live
// channel's frame reader in pieces of varying size, and every complete text message through the
// channel's frame handling with a real store and hub.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "frame_reader.hpp"
#include "hub.hpp"
#include "limits.hpp"
#include "live_channel.hpp"
#include "memory_store.hpp"

namespace {

using namespace kz::relay;

class CountingSubscriber final : public Subscriber {
 public:
  Push push(const Frame& frame, bool) override {
    bytes += frame->size();
    return Push::done;
  }
  void write_pushes() override {}
  [[nodiscard]] std::size_t worker() const override { return Workers::kNone; }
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

  if (input.empty()) return 0;
  // The first byte picks the size of the pieces the socket would deliver.
  const std::size_t piece = 1 + static_cast<unsigned char>(input[0]);
  std::string bytes(input.substr(1));

  auto subscriber = std::make_shared<CountingSubscriber>();
  {
    LiveChannel channel(relay.store, relay.hub, subscriber);
    FrameReader reader(limits::kMaxFrameBytes);
    bool open = true;
    for (std::size_t at = 0; open && at < bytes.size(); at += piece) {
      std::span<char> rest(bytes.data() + at, std::min(piece, bytes.size() - at));
      while (open) {
        const FrameReader::Event event = reader.next(rest);
        if (event.kind == FrameReader::Kind::need_more) break;
        if (event.kind == FrameReader::Kind::close || event.kind == FrameReader::Kind::failure) open = false;
        if (event.kind == FrameReader::Kind::text) {
          if (!is_valid_utf8(event.payload)) __builtin_trap();
          (void)channel.handle(event.payload);
        }
        // A post to a mailbox the frames may have subscribed, so pushes run too.
        (void)relay.store.post_to_mailbox("m", TokenHash::of("a"), "ciphertext");
      }
    }
  }
  return 0;
}
