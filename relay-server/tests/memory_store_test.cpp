// The in-memory store's bookkeeping: the budget, and what expiry gives back.

#include <gtest/gtest.h>

#include <sodium.h>

#include <thread>

#include "limits.hpp"
#include "memory_store.hpp"

namespace kz::relay {
namespace {

using namespace std::chrono_literals;

// The store needs a listener to be constructed. Both callbacks do nothing, so these tests judge
// the store only by what its calls return and by its stats.
class NoListener final : public StoreListener {
 public:
  void on_welcome(std::string_view, const TokenHash&, const Envelope&) override {}
  void on_mailbox_message(std::string_view, const TokenHash&, const Envelope&) override {}
};

class MemoryStoreTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when the library is already initialised and a negative
  // value on failure, so running it again for each test passes.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  NoListener listener;
  const TokenHash auth = TokenHash::of("token");
};

TEST_F(MemoryStoreTest, ExpiryAndSweepReturnEveryByteOfTheBudget) {
  MemoryStore store(50ms, 1 << 20, listener);
  ASSERT_TRUE(store.post_to_mailbox("m", auth, "message").ok());
  ASSERT_TRUE(store.post_welcome("unbound-inbox", "welcome").ok());
  ASSERT_TRUE(store.put_blob({BlobOwner::Kind::mailbox, "m", auth}, "blob").ok());
  EXPECT_GT(store.stats().bytes_used, 0);
  EXPECT_EQ(store.stats().items, 3);
  // Longer than the 50 ms lifetime given to the store, so all three items have expired by the time
  // sweep runs.
  std::this_thread::sleep_for(60ms);
  store.sweep();
  EXPECT_EQ(store.stats().bytes_used, 0);
  EXPECT_EQ(store.stats().items, 0);
}

TEST_F(MemoryStoreTest, ClaimsAndReplacedPackagesReturnTheirBytes) {
  MemoryStore store(1h, 1 << 20, listener);
  ASSERT_TRUE(store.publish_key_packages("i", {auth, std::nullopt}, {"a", "b"}, "lr1").ok());
  const std::size_t with_all = store.stats().bytes_used;
  ASSERT_TRUE(store.claim_key_package("i").ok());
  ASSERT_TRUE(store.claim_key_package("i").ok());
  ASSERT_TRUE(store.publish_key_packages("i", {auth, std::nullopt}, {}, "lr2").ok());
  // "a" and "b" are one byte each, so the two claims give back twice one byte plus the item
  // overhead. "lr1" and "lr2" have the same length, so replacing one with the other leaves the
  // total alone, and lr2 is the one item left.
  EXPECT_EQ(store.stats().bytes_used, with_all - 2 * (1 + limits::kItemOverheadBytes));
  EXPECT_EQ(store.stats().items, 1);
}

TEST_F(MemoryStoreTest, ASpentBudgetRefusesNewDataUntilSomethingExpires) {
  // Exactly one mailbox record and two 1000-byte items fit, so the third post has no room.
  const std::size_t budget = limits::kRecordOverheadBytes + 2 * (1000 + limits::kItemOverheadBytes);
  MemoryStore store(100ms, budget, listener);
  const std::string item(1000, 'x');
  ASSERT_TRUE(store.post_to_mailbox("m", auth, item).ok());
  ASSERT_TRUE(store.post_to_mailbox("m", auth, item).ok());
  const auto refused = store.post_to_mailbox("m", auth, item);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), StoreError::out_of_space);
  EXPECT_EQ(store.put_blob({BlobOwner::Kind::mailbox, "m", auth}, item).error(), StoreError::out_of_space);
  std::this_thread::sleep_for(110ms);
  store.sweep();
  EXPECT_TRUE(store.post_to_mailbox("m2", auth, item).ok());
}

}  // namespace
}  // namespace kz::relay
