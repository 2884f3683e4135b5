#include "workers.hpp"

namespace kz::relay {
namespace {

thread_local std::size_t current_worker = Workers::kNone;

}  // namespace

Workers::Workers(unsigned count) {
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->guard.emplace(worker->context.get_executor());
    workers_.push_back(std::move(worker));
  }
}

Workers::~Workers() = default;

boost::asio::io_context& Workers::next() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->context;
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
    workers_[index]->context.run();
    current_worker = kNone;
  };
  for (std::size_t i = 1; i < workers_.size(); ++i) threads.emplace_back(run_one, i);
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

void Workers::shutdown() {
  for (auto& worker : workers_) worker.reset();
}

}  // namespace kz::relay
