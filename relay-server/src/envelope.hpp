#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kz::relay {

// One stored item as clients receive it; the ciphertext is kept exactly as posted.
struct Envelope {
  std::uint64_t seq = 0;
  std::int64_t timestamp_ms = 0;
  std::string ciphertext;
};

// What a post answers: where the item was stored.
struct Receipt {
  std::uint64_t seq = 0;
  std::int64_t timestamp_ms = 0;
};

inline nlohmann::json to_json(const Envelope& envelope) {
  return {{"seq", envelope.seq},
          {"timestamp_ms", envelope.timestamp_ms},
          {"ciphertext", envelope.ciphertext}};
}

}  // namespace kz::relay
