#pragma once
// The relay's threads: one io_context each, run by that thread alone. A connection stays on the
// worker it was placed on for its whole life, so its handlers never need a strand and a push
// reaches it without waking any other thread (see Hub::publish).
//
// New connections fill the first workers that have room, instead of going round robin: every
// request that wakes a sleeping thread costs more than serving it on one that is awake, so a
// lightly loaded relay keeps its work on few threads and spreads out as they get busy.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kz::relay {

class Workers {
 public:
  using Executor = boost::asio::io_context::executor_type;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The number of cores this process may run on.
  [[nodiscard]] static unsigned usable_cores();

  explicit Workers(unsigned count);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  [[nodiscard]] std::size_t size() const { return workers_.size(); }
  [[nodiscard]] boost::asio::io_context& context(std::size_t index) { return workers_[index]->context; }
  // Where the next accepted connection goes; called by the accepting thread only.
  [[nodiscard]] boost::asio::io_context& next();
  // Index of the worker whose handler is calling, or kNone (another thread).
  [[nodiscard]] static std::size_t current();
  [[nodiscard]] std::size_t index_of(const Executor& executor) const;

  // Runs worker 0 on the calling thread and the rest on their own, until they have run out of
  // work after release() or are stopped.
  void run();
  // Lets each worker end once its connections and timers are gone.
  void release();
  void stop();
  // Destroys the io_contexts with whatever handlers they still hold.
  void shutdown();

 private:
  struct Worker {
    boost::asio::io_context context{1};
    std::optional<boost::asio::executor_work_guard<Executor>> guard;
    // The thread's CPU clock, once it runs.
    std::atomic<bool> running{false};
    clockid_t clock{};
    // Placement, kept by the accepting thread: the share of a core used in the last window, the
    // thread's CPU time when it began, and the connections placed since.
    double busy = 0;
    std::chrono::nanoseconds cpu_mark{0};
    unsigned placed = 0;
  };
  void measure(std::chrono::steady_clock::time_point now);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::chrono::steady_clock::time_point window_start_;
};

}  // namespace kz::relay
