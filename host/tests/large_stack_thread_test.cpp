/*
 * Checks that work runs on a separate thread with at least the requested stack, that its
 * exceptions come back to the caller, and that a thread that cannot be created is reported by
 * false.
 */
#include "large_stack_thread.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

namespace kz::host {
namespace {

constexpr std::size_t kEightMiB = 8u << 20;

std::size_t current_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high - low;
#else
  std::size_t stack = 0;
  pthread_attr_t attr;
  // Returning 0 on failure makes the size check in the test fail.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  return stack;
#endif
}

TEST(LargeStackThread, RunsWorkOnAThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  std::thread::id worker;
  ASSERT_TRUE(run_on_thread_with_stack(kEightMiB, [&] {
    worker = std::this_thread::get_id();
    stack = current_stack_size();
  }));
  EXPECT_NE(worker, std::this_thread::get_id());
  // The system may round the stack up, so a larger one is accepted.
  EXPECT_GE(stack, kEightMiB);
}

TEST(LargeStackThread, ExceptionsReachTheCaller) {
  EXPECT_THROW(run_on_thread_with_stack(kEightMiB, [] { throw std::runtime_error("bad"); }), std::runtime_error);
}

TEST(LargeStackThread, ReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  // No address space has room for a stack of half the size_t range, so creation fails.
  EXPECT_FALSE(run_on_thread_with_stack(std::numeric_limits<std::size_t>::max() / 2, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kz::host
