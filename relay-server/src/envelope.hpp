#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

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

// An envelope passed as an rvalue (one not needed afterwards) moves its ciphertext into the JSON.
template <typename E>
requires std::same_as<std::remove_cvref_t<E>, Envelope> nlohmann::json to_json(E&& envelope) {
  return {{"seq", envelope.seq},
          {"timestamp_ms", envelope.timestamp_ms},
          {"ciphertext", std::forward<E>(envelope).ciphertext}};
}

}  // namespace kz::relay
