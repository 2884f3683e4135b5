#pragma once
// Every open connection, so that a shutdown can end them and the listener can cap their number.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kz::relay {

class Connection {
 public:
  virtual ~Connection() = default;
  // Ends the connection soon; callable from any thread.
  virtual void stop() = 0;
};

class ConnectionRegistry {
 public:
  using Id = std::uint64_t;

  Id add(std::weak_ptr<Connection> connection);
  void remove(Id id);
  [[nodiscard]] std::size_t size() const;
  void stop_all();

 private:
  mutable std::mutex mutex_;
  Id next_id_ = 1;
  std::unordered_map<Id, std::weak_ptr<Connection>> connections_;
};

}  // namespace kz::relay
