#include "large_stack_thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace kz::host {
namespace {

constexpr std::size_t kEightMiB = 8u << 20;

TEST(LargeStackThread, RunsWorkOnAThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  pthread_t worker{};
  ASSERT_TRUE(run_on_thread_with_stack(kEightMiB, [&] {
    worker = pthread_self();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_FALSE(pthread_equal(worker, pthread_self()));
  EXPECT_GE(stack, kEightMiB);
}

TEST(LargeStackThread, ExceptionsReachTheCaller) {
  EXPECT_THROW(run_on_thread_with_stack(kEightMiB, [] { throw std::runtime_error("bad"); }),
               std::runtime_error);
}

TEST(LargeStackThread, ReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  EXPECT_FALSE(run_on_thread_with_stack(std::numeric_limits<std::size_t>::max() / 2,
                                        [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kz::host
