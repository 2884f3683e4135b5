/*
 * Turns bytes into a number of twelve five-digit groups that people can compare, and derives one
 * for a whole group from its id and member keys. The group form hashes a canonical encoding of its
 * input and passes the digest to format_safety_number, which hashes again to fill the groups.
 */
#include "vez_crypto_core/safety_number.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "vez_crypto_core/sodium_runtime.hpp"

namespace vez_crypto_core {
namespace {

constexpr std::string_view kGroupContext = "vez-group-safety-number-v2";
// Six groups at a stride of five reach byte 30, within the 32-byte digest.
constexpr std::size_t kGroupsPerDigest = 6;
constexpr std::size_t kGroupStride = 5;
constexpr std::uint32_t kGroupModulus = 100000;

void append_groups(const Sha256Digest& digest, std::string& out) {
  for (std::size_t g = 0; g < kGroupsPerDigest; ++g) {
    const std::size_t o = g * kGroupStride;
    const std::uint32_t value = (std::uint32_t{digest[o]} << 24) | (std::uint32_t{digest[o + 1]} << 16) |
                                (std::uint32_t{digest[o + 2]} << 8) | std::uint32_t{digest[o + 3]};
    std::array<char, kGroupStride> group{};
    // Digits are filled from the right, which keeps leading zeros: 4200042 leaves 42 and prints as
    // 00042.
    for (std::uint32_t rest = value % kGroupModulus, k = kGroupStride; k-- > 0; rest /= 10) {
      group[k] = static_cast<char>('0' + rest % 10);
    }
    if (!out.empty()) out.push_back(' ');
    out.append(group.data(), group.size());
  }
}

void append_u32_be(std::uint32_t value, Bytes& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::string format_safety_number(ByteView bytes) {
  std::string number;
  // Twelve groups of five digits plus eleven spaces.
  number.reserve(71);
  const auto first = sha256(bytes);
  append_groups(first, number);
  append_groups(sha256(first), number);
  return number;
}

std::string derive_group_safety_number(ByteView group_id, std::span<const ByteView> member_keys) {
  const auto less = [](ByteView a, ByteView b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  const auto same = [](ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  std::vector<ByteView> keys(member_keys.begin(), member_keys.end());
  // Sorting makes the result independent of member order and brings equal keys together, which
  // std::unique needs to drop duplicates.
  std::sort(keys.begin(), keys.end(), less);
  keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());

  Bytes input(kGroupContext.begin(), kGroupContext.end());
  input.insert(input.end(), group_id.begin(), group_id.end());
  for (const ByteView key : keys) {
    // The length prefix keeps key boundaries distinct: "ab", "c" and "a", "bc" hash differently.
    append_u32_be(static_cast<std::uint32_t>(key.size()), input);
    input.insert(input.end(), key.begin(), key.end());
  }
  return format_safety_number(sha256(input));
}

}  // namespace vez_crypto_core
