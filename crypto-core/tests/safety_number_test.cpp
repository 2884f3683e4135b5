/*
 * Pins the printed form of safety numbers to fixed values, for a single input and for a group with
 * its member keys. The single form is also checked for its layout of digit groups. The group form
 * must give the same result for the same set of keys, whatever their order or repetition, and
 * another result once the group or the set changes.
 */
#include "vez_crypto_core/safety_number.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace vez_crypto_core {
namespace {

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

TEST(SafetyNumber, KnownValues) {
  // Computed independently (SHA-256 of the input, then of the digest, 6 groups from each).
  Bytes counting(32);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  // The inputs are 32 zero bytes, the bytes 0 to 31, and an empty input, which yields a number
  // like the others instead of an error.
  const std::pair<Bytes, std::string_view> cases[] = {
      {filled(32, 0), "23181 84044 48703 33876 18131 83213 53260 08507 72766 45038 05120 95942"},
      {counting, "48873 02929 52786 95620 74728 83867 82157 48522 23284 70245 21034 29807"},
      {{}, "12610 98714 87183 80289 17388 39224 60514 53834 98345 81779 08020 96733"},
  };
  // Twelve groups of 5 digits and 11 spaces make 60 + 11 = 71 characters. Leading zeros are kept,
  // as in "08507".
  const std::regex shape("^[0-9]{5}( [0-9]{5}){11}$");
  for (const auto& [input, expected] : cases) {
    const std::string number = format_safety_number(input);
    EXPECT_EQ(number, expected);
    EXPECT_EQ(number.size(), 71u);
    EXPECT_TRUE(std::regex_match(number, shape));
  }
}

TEST(GroupSafetyNumber, KnownValueIgnoresOrderAndDuplicates) {
  const Bytes group = filled(32, 0xab);
  // k1_short is a 31-byte prefix of k1. It has to count as a key of its own and sort the same way
  // wherever it appears in the list.
  const Bytes k1 = filled(32, 1), k2 = filled(32, 2), k1_short = filled(31, 1);
  constexpr std::string_view expected = "33602 45665 16741 73897 48578 29591 93781 12382 73086 98544 58226 99747";
  // The third list repeats k1 and k2, so the fixed value holds only if duplicates are dropped. The
  // views point into the local Bytes above, which must outlive them.
  const std::vector<std::vector<ByteView>> orders{{k2, k1, k1_short}, {k1_short, k1, k2}, {k1, k2, k1_short, k2, k1}};
  for (const auto& keys : orders) EXPECT_EQ(derive_group_safety_number(group, keys), expected);
}

TEST(GroupSafetyNumber, ChangesWithGroupAndMembership) {
  const Bytes k1 = filled(32, 1), k2 = filled(32, 2), k3 = filled(32, 3);
  const std::vector<ByteView> two{k1, k2}, three{k1, k2, k3};
  const std::string base = derive_group_safety_number(filled(32, 9), two);
  // Each comparison changes one input against base: the group, then an added member, then a
  // removed one.
  EXPECT_NE(derive_group_safety_number(filled(32, 8), two), base);
  EXPECT_NE(derive_group_safety_number(filled(32, 9), three), base);
  EXPECT_NE(derive_group_safety_number(filled(32, 9), std::vector<ByteView>{k1}), base);
}

}  // namespace
}  // namespace vez_crypto_core
