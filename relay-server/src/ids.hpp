#pragma once
// Which inbox ids, mailbox ids and tokens the relay accepts. Clients derive them as hex, but
// ids reach the relay percent-decoded, so any visible text of bounded length is taken.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kz::relay {

[[nodiscard]] bool is_valid_id(std::string_view id) noexcept;
[[nodiscard]] bool is_valid_token(std::string_view token) noexcept;

// 16 random bytes in hex: blob ids, and the tag of one relay instance.
[[nodiscard]] std::string random_hex_id();

// A table keyed by id that is searched with a string_view, without building a string per lookup.
// Ids are chosen by clients, so the hash is keyed (SipHash, a random key per process): nobody can
// pick ids that all land in one bucket.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept;
};
template <typename V>
using IdTable = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

}  // namespace kz::relay
