/*
 * Places connections on event loops by measured CPU load and runs one thread per loop. next()
 * refreshes the load figures through measure() once the window has passed, then picks a worker by
 * its share and its recent placements. The placement fields have no lock, so one thread alone may
 * call next(). Only the CPU clock id crosses threads, published by run() through an atomic flag.
 */
#include "workers.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace kz::relay {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::size_t current_worker = Workers::kNone;

// A worker is filled until it has used this share of its core over the last window, or has been
// given this many connections in it (a burst of connections is spread before the load shows).
constexpr double kBusyShare = 0.5;
constexpr unsigned kPlacedPerWindow = 256;
constexpr auto kWindow = std::chrono::milliseconds(100);

std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

unsigned Workers::usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

// The work guard keeps an idle context's run() from returning before release() drops it.
Workers::Workers(unsigned count) {
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->guard.emplace(worker->context.get_executor());
    workers_.push_back(std::move(worker));
  }
}

Workers::~Workers() = default;

// Busy is CPU time gained divided by wall time: 30 ms of CPU over a 100 ms window gives 0.3. A
// worker whose thread has not started keeps its old share but still gets its placement count
// cleared.
void Workers::measure(Clock::time_point now) {
  const double window = std::chrono::duration<double>(now - window_start_).count();
  window_start_ = now;
  for (auto& worker : workers_) {
    worker->placed = 0;
    if (!worker->running.load(std::memory_order_acquire)) continue;
    const auto cpu = cpu_time(worker->clock);
    worker->busy = std::chrono::duration<double>(cpu - worker->cpu_mark).count() / window;
    worker->cpu_mark = cpu;
  }
}

boost::asio::io_context& Workers::next() {
  const auto now = Clock::now();
  if (now - window_start_ >= kWindow) measure(now);
  for (auto& worker : workers_) {
    if (worker->busy < kBusyShare && worker->placed < kPlacedPerWindow) {
      ++worker->placed;
      return worker->context;
    }
  }
  // All busy: the least busy one.
  auto& least = *std::min_element(workers_.begin(), workers_.end(), [](const auto& a, const auto& b) {
    // Each recent placement weighs as 0.001 of a core, so 0.60 busy with 200 placed (0.80) loses
    // to 0.70 with 50 (0.75).
    return a->busy + a->placed * 1e-3 < b->busy + b->placed * 1e-3;
  });
  ++least->placed;
  return least->context;
}

std::size_t Workers::current() { return current_worker; }

std::size_t Workers::index_of(const Executor& executor) const {
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    if (&workers_[i]->context == &executor.context()) return i;
  }
  return kNone;
}

void Workers::run() {
  std::vector<std::jthread> threads;
  threads.reserve(workers_.size() - 1);
  const auto run_one = [this](std::size_t index) {
    current_worker = index;
    Worker& worker = *workers_[index];
    // The release store makes the clock id visible to measure(), which loads the flag with acquire
    // before reading it.
    if (pthread_getcpuclockid(pthread_self(), &worker.clock) == 0) worker.running.store(true, std::memory_order_release);
    workers_[index]->context.run();
    current_worker = kNone;
  };
  for (std::size_t i = 1; i < workers_.size(); ++i) threads.emplace_back(run_one, i);
  // Once worker 0 ends, leaving this function joins the other threads.
  run_one(0);
}

void Workers::release() {
  for (auto& worker : workers_) {
    if (worker) worker->guard.reset();
  }
}

void Workers::stop() {
  for (auto& worker : workers_) {
    if (worker) worker->context.stop();
  }
}

}  // namespace kz::relay

namespace kz::relay {

// Slots stay in the vector as null pointers, which release() and stop() skip.
void Workers::shutdown() {
  for (auto& worker : workers_) worker.reset();
}

}  // namespace kz::relay
