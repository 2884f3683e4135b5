#pragma once
// Every open connection, so that a shutdown can end them, the listener can cap their number and
// one shared sweep can end those past their deadline.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kz::relay {

class Connection {
 public:
  virtual ~Connection() = default;
  // Ends the connection soon; callable from any thread.
  virtual void stop() = 0;
  // Ends the connection when it is past its deadline; callable from any thread. Connections
  // with timers of their own have nothing to do here.
  virtual void check_deadline(std::chrono::steady_clock::time_point /*now*/) {}
};

class ConnectionRegistry {
 public:
  using Id = std::uint64_t;

  Id add(std::weak_ptr<Connection> connection);
  void remove(Id id);
  [[nodiscard]] std::size_t size() const;
  void stop_all();
  void check_deadlines(std::chrono::steady_clock::time_point now);

 private:
  // Outside the lock, since the last reference to a connection may go in the call.
  template <typename Call>
  void for_each_open(const Call& call);

  // A connection's id is its slot plus one; freed slots are taken again first.
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Connection>> slots_;
  std::vector<Id> free_;
  std::size_t open_ = 0;
};

}  // namespace kz::relay
