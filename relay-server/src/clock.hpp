#pragma once

#include <chrono>
#include <cstdint>

namespace kz::relay {

// Wall-clock milliseconds since 1970; the relay's `timestamp_ms` and the TTL both use it.
inline std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kz::relay
