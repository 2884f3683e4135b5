/*
 * Keeps weak references to open connections in reusable slots, and stops them or checks their
 * deadlines from a snapshot taken under the lock.
 */
#include "connections.hpp"

#include <vector>

namespace kz::relay {

ConnectionRegistry::Id ConnectionRegistry::add(std::weak_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  ++open_;
  if (free_.empty()) {
    slots_.push_back(std::move(connection));
    // The size after the push is the slot plus one, so the first id is 1.
    return slots_.size();
  }
  const Id id = free_.back();
  free_.pop_back();
  slots_[id - 1] = std::move(connection);
  return id;
}

// Call once per id: a second call would list the slot as free twice, and two connections could
// then share it.
void ConnectionRegistry::remove(Id id) {
  std::lock_guard lock(mutex_);
  slots_[id - 1].reset();
  free_.push_back(id);
  --open_;
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

template <typename Call>
void ConnectionRegistry::for_each_open(const Call& call) {
  std::vector<std::weak_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all.reserve(open_);
    for (const auto& weak : slots_) {
      if (!weak.expired()) all.push_back(weak);
    }
  }
  for (const auto& weak : all) {
    // A connection that ended since the snapshot is skipped.
    if (const auto connection = weak.lock()) call(*connection);
  }
}

void ConnectionRegistry::stop_all() {
  for_each_open([](Connection& connection) { connection.stop(); });
}

void ConnectionRegistry::check_deadlines(std::chrono::steady_clock::time_point now) {
  for_each_open([now](Connection& connection) { connection.check_deadline(now); });
}

}  // namespace kz::relay
