#include "client_limits.hpp"

#include <algorithm>

#include "limits.hpp"

namespace kz::relay {
namespace {

using Clock = std::chrono::steady_clock;

// A client may spend ten seconds' worth at once: a sync fetches every mailbox together, and a
// reconnecting live channel subscribes to all of them in one go.
constexpr double kBurstSeconds = 10;
// An address that has been quiet this long starts afresh (and is no longer tracked).
constexpr auto kForgetAfter = std::chrono::minutes(10);
constexpr std::size_t kForgetEvery = 4096;

double burst_of(double per_second, double floor) { return std::max(per_second * kBurstSeconds, floor); }

// IPv4 clients arriving on an IPv6 socket count as the same IPv4 address; an IPv6 client counts
// by its /64, which is what one subscriber usually holds.
std::string key_of(const boost::asio::ip::address& address) {
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return key_of(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
    const auto bytes = v6.to_bytes();
    return std::string(reinterpret_cast<const char*>(bytes.data()), 8);
  }
  const auto bytes = address.to_v4().to_bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The network an address belongs to: its IPv4 /24, or the /64 of IPv6 (its own key).
std::string network_of(std::string key) {
  if (key.size() == 4) key.resize(3);
  return key;
}

}  // namespace

TokenBucket::TokenBucket(double per_second, double burst)
    : per_second_(per_second), burst_(burst), tokens_(burst), updated_(Clock::now()) {}

bool TokenBucket::take(double amount, Clock::time_point now) {
  if (per_second_ <= 0) return true;
  const double elapsed = std::chrono::duration<double>(now - updated_).count();
  tokens_ = std::min(burst_, tokens_ + elapsed * per_second_);
  updated_ = now;
  if (tokens_ < amount) return false;
  tokens_ -= amount;
  return true;
}

Client::Client(ClientLimits& limits, const ClientLimitsConfig& config)
    : limits_(limits),
      requests_(config.requests_per_second, burst_of(config.requests_per_second, 100)),
      frames_(config.frames_per_second, burst_of(config.frames_per_second, limits::kMaxSubscriptionsPerChannel + 64.0)),
      uploads_(config.upload_bytes_per_hour / 3600, config.upload_bytes_per_hour),
      last_seen_(Clock::now()) {}

bool Client::take_request() {
  std::lock_guard lock(mutex_);
  last_seen_ = Clock::now();
  return requests_.take(1, last_seen_);
}

bool Client::take_frame() {
  std::lock_guard lock(mutex_);
  last_seen_ = Clock::now();
  return frames_.take(1, last_seen_);
}

bool Client::charge_upload(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  last_seen_ = Clock::now();
  return uploads_.take(static_cast<double>(bytes), last_seen_);
}

bool Client::lease_answer(std::size_t bytes) {
  const ClientLimitsConfig& config = limits_.config_;
  std::scoped_lock lock(mutex_, limits_.answers_mutex_);
  // An answer alone may always go out, so that one large fetch is never refused for good.
  const bool own_room = answer_bytes_ == 0 || answer_bytes_ + bytes <= config.answer_bytes_in_flight;
  const std::size_t total = limits_.answer_bytes_;
  const bool total_room = total == 0 || total + bytes <= config.answer_bytes_in_flight_total;
  if (!own_room || !total_room) return false;
  answer_bytes_ += bytes;
  limits_.answer_bytes_ += bytes;
  return true;
}

void Client::release_answer(std::size_t bytes) {
  std::scoped_lock lock(mutex_, limits_.answers_mutex_);
  answer_bytes_ -= bytes;
  limits_.answer_bytes_ -= bytes;
}

ClientHandle::~ClientHandle() {
  if (!client_) return;
  ClientLimits& limits = client_->limits_;
  std::scoped_lock lock(limits.mutex_, client_->mutex_);
  --client_->connections_;
  client_->last_seen_ = Clock::now();
  const auto network = limits.networks_.find(client_->network_);
  if (network != limits.networks_.end() && --network->second == 0) limits.networks_.erase(network);
}

std::optional<ClientHandle> ClientLimits::admit(const boost::asio::ip::address& address) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (++admissions_ % kForgetEvery == 0) forget_idle(now);
  std::string key = key_of(address);
  auto& slot = clients_[key];
  if (!slot) {
    slot = std::make_shared<Client>(*this, config_);
    slot->network_ = network_of(std::move(key));
  }
  std::lock_guard client_lock(slot->mutex_);
  if (config_.max_connections != 0 && slot->connections_ >= config_.max_connections) return std::nullopt;
  unsigned& network = networks_[slot->network_];
  if (config_.max_connections != 0 && network >= config_.max_connections * config_.network_connections_factor) {
    if (network == 0) networks_.erase(slot->network_);
    return std::nullopt;
  }
  ++network;
  ++slot->connections_;
  slot->last_seen_ = now;
  return ClientHandle(slot);
}

void ClientLimits::forget_idle(Clock::time_point now) {
  std::erase_if(clients_, [&](const auto& entry) {
    std::lock_guard lock(entry.second->mutex_);
    return entry.second->connections_ == 0 && now - entry.second->last_seen_ > kForgetAfter;
  });
}

}  // namespace kz::relay
