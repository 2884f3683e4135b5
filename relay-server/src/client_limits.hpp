#pragma once
// What one client address may use, so that a single source cannot starve the others: its number
// of open connections, its request and live-channel frame rates (token buckets), the bytes it may
// store per hour, and the answer bytes it may hold in memory while it reads them slowly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace kz::relay {

struct ClientLimitsConfig {
  unsigned max_connections = 256;                                // per address; 0: no cap
  // Per network (IPv4 /24, IPv6 /64), as a multiple of the per-address cap: a few neighbouring
  // addresses cannot hold every place between them.
  unsigned network_connections_factor = 4;
  double requests_per_second = 50;                               // 0: unlimited
  double frames_per_second = 50;                                 // 0: unlimited
  double upload_bytes_per_hour = 512.0 * 1024 * 1024;            // 0: unlimited
  std::size_t answer_bytes_in_flight = 96 * 1024 * 1024;         // per address
  std::size_t answer_bytes_in_flight_total = 512 * 1024 * 1024;  // all clients
};

class TokenBucket {
 public:
  TokenBucket(double per_second, double burst);
  // Takes `amount` tokens when that many are there.
  bool take(double amount, std::chrono::steady_clock::time_point now);

 private:
  double per_second_;
  double burst_;
  double tokens_;
  std::chrono::steady_clock::time_point updated_;
};

class ClientLimits;

// One address's share; connections hold it while they are open.
class Client {
 public:
  Client(ClientLimits& limits, const ClientLimitsConfig& config);
  bool take_request();
  bool take_frame();
  bool charge_upload(std::size_t bytes);

  // Counts answer bytes held while being sent; false when the address or the relay already
  // holds too much. Every lease is given back with release_answer().
  bool lease_answer(std::size_t bytes);
  void release_answer(std::size_t bytes);

 private:
  friend class ClientLimits;
  friend class ClientHandle;
  ClientLimits& limits_;
  std::mutex mutex_;
  TokenBucket requests_;
  TokenBucket frames_;
  TokenBucket uploads_;
  unsigned connections_ = 0;
  std::string network_;
  std::size_t answer_bytes_ = 0;
  std::chrono::steady_clock::time_point last_seen_;
};

// A connection's hold on its client; the count of open connections drops when it ends.
class ClientHandle {
 public:
  ClientHandle(std::shared_ptr<Client> client) : client_(std::move(client)) {}  // NOLINT
  ClientHandle(ClientHandle&&) noexcept = default;
  ClientHandle& operator=(ClientHandle&&) = delete;
  ~ClientHandle();
  Client* operator->() const { return client_.get(); }
  Client& operator*() const { return *client_; }

 private:
  std::shared_ptr<Client> client_;
};

class ClientLimits {
 public:
  explicit ClientLimits(ClientLimitsConfig config) : config_(config) {}

  // None when the address holds its maximum of connections.
  std::optional<ClientHandle> admit(const boost::asio::ip::address& address);

 private:
  friend class Client;
  friend class ClientHandle;
  void forget_idle(std::chrono::steady_clock::time_point now);

  const ClientLimitsConfig config_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Client>> clients_;
  // Open connections per network, kept with each client's own count.
  std::unordered_map<std::string, unsigned> networks_;
  std::size_t admissions_ = 0;
  std::mutex answers_mutex_;
  std::size_t answer_bytes_ = 0;
};

}  // namespace kz::relay
