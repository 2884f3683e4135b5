/*
 * Keeps weak references under increasing ids, so being listed never keeps a connection alive. An
 * entry stays, and counts in size(), until remove() is called with the id that add() gave.
 */
#include "connections.hpp"

#include <vector>

namespace kz::relay {

ConnectionRegistry::Id ConnectionRegistry::add(std::weak_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  const Id id = next_id_++;
  connections_.emplace(id, std::move(connection));
  return id;
}

void ConnectionRegistry::remove(Id id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Works on a copy of the list, so a call may come back into remove() without deadlock. A
// connection added after the copy is missed, and one already destroyed is skipped.
template <typename Call>
void ConnectionRegistry::for_each_open(const Call& call) {
  std::vector<std::weak_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all.reserve(connections_.size());
    for (const auto& [id, weak] : connections_) all.push_back(weak);
  }
  for (const auto& weak : all) {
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
