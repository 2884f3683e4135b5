#pragma once
// Every bound the relay enforces, in one place. The server faces the internet: each input,
// queue and stored collection has a ceiling here, and tests read the same constants.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kz::relay::limits {

using namespace std::chrono_literals;

// A 25 MiB file padded to its 64 KiB bucket (26 279 936 bytes) plus the 16-byte tag must fit.
inline constexpr std::size_t kMaxBlobBytes = 26 * 1024 * 1024;
// JSON requests carry base64 MLS messages; the largest (history batches, pictures in metadata)
// stay well below this.
inline constexpr std::size_t kMaxJsonBodyBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// No request or frame nests deeper than a few levels; a parser given deeper text builds a tree
// dozens of times its size.
inline constexpr std::size_t kMaxJsonDepth = 16;

inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxTokenBytes = 256;
inline constexpr std::size_t kMaxKeyPackageBytes = 64 * 1024;

inline constexpr std::size_t kMaxKeyPackagesPerInbox = 200;
inline constexpr std::size_t kMaxItemsPerMailbox = 10'000;
inline constexpr std::size_t kMaxWelcomesPerInbox = 1'000;
// Also bounds the size of one fetch answer.
inline constexpr std::size_t kMaxBytesPerMailbox = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxWelcomeBytesPerInbox = 16 * 1024 * 1024;
// Small items (a commit that removes a member, a text) may go past a mailbox's limits by a reserve
// that large ones cannot touch: whoever fills a mailbox with large posts cannot keep the others
// from removing them.
inline constexpr std::size_t kSmallItemBytes = 64 * 1024;
inline constexpr std::size_t kMailboxReserveBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMailboxReserveItems = 1'000;

struct QueueLimit {
  std::size_t items;
  std::size_t bytes;
};
constexpr QueueLimit mailbox_limit_for(std::size_t item_bytes) {
  if (item_bytes > kSmallItemBytes) return {kMaxItemsPerMailbox, kMaxBytesPerMailbox};
  return {kMaxItemsPerMailbox + kMailboxReserveItems, kMaxBytesPerMailbox + kMailboxReserveBytes};
}
// Default ceiling of everything stored; --max-store-mb overrides it.
inline constexpr std::size_t kDefaultStoreBudgetBytes = std::size_t{2} * 1024 * 1024 * 1024;
// Bookkeeping charged to the budget per record, so that empty records cannot grow unbounded.
inline constexpr std::size_t kRecordOverheadBytes = 256;
inline constexpr std::size_t kItemOverheadBytes = 64;

inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;
inline constexpr std::size_t kMaxSubscriptionsPerChannel = 1'024;
inline constexpr std::size_t kMaxQueuedFrames = 4'096;
inline constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;

inline constexpr std::size_t kMaxConnections = 60'000;

// Half-sent requests hold a descriptor each; a header that takes longer is not a real client.
inline constexpr auto kHeaderReadTimeout = 10s;
// Bodies and answers get this much time plus one second per kMinTransferRate bytes, so that
// a 26 MiB blob passes a slow link while a stalled peer is still dropped.
inline constexpr auto kTransferBaseTimeout = 30s;
inline constexpr std::size_t kMinTransferRate = 32 * 1024;
inline constexpr auto kWebSocketHandshakeTimeout = 30s;
// Clients ping every 25 s; a channel that stays silent for three intervals is gone.
inline constexpr auto kWebSocketIdleTimeout = 75s;
inline constexpr auto kAcceptRetryDelay = 100ms;
inline constexpr auto kLingerTimeout = 5s;
inline constexpr auto kShutdownGrace = 5s;
inline constexpr auto kMaxSweepInterval = 60s;
// Live channel deadlines (silence, a close the client does not complete) are checked this often.
inline constexpr auto kMaxDeadlineSweepInterval = 1s;

inline std::chrono::seconds transfer_timeout(std::uint64_t bytes) {
  return kTransferBaseTimeout + std::chrono::seconds(bytes / kMinTransferRate);
}

}  // namespace kz::relay::limits
