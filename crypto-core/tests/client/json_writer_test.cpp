// Records are written straight into their text; the text must be byte for byte what the JSON
// library's dump() makes of the same record's tree, which stored states and peers were written with.

#include <gtest/gtest.h>

#include "client/json_codec.hpp"
#include "test_support.hpp"

namespace vez_crypto_core::client {
namespace {

using testing::expect_message;

// The reference side: the text becomes a value in a JSON tree and is dumped from there.
std::string dumped(const std::string& text) { return detail::write_json(detail::Json(text)); }

// append_string adds to the end of its target, so the result is the bare JSON string only because
// out starts empty.
std::string written(const std::string& text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

TEST(JsonWriter, EscapesEveryAsciiCharacterAsDumpDoes) {
  for (int c = 0; c < 0x80; ++c) {
    // Built from single characters so that the zero character stays in the text, where a C string
    // would end at it. The a and b show that the neighbours of an escaped character are left
    // alone.
    const std::string text{'a', static_cast<char>(c), 'b'};
    EXPECT_EQ(written(text), dumped(text)) << "character " << c;
  }
}

TEST(JsonWriter, KeepsMultiByteCharactersAndEmptyText) {
  for (const std::string text :
       {"", "Käse", "\xe2\x82\xac", "👋 Hallo", "\xef\xbf\xbf\x7f", "\xf4\x8f\xbf\xbf", "\"\\\x01\n👍\x1f"}) {
    EXPECT_EQ(written(text), dumped(text));
  }
}

TEST(JsonWriter, RefusesWhatIsNotUtf8WithTheLibraryMessage) {
  struct Case {
    std::string text;
    const char* message;
  };
  // The index is that of the byte at which decoding fails, not of the character's start: in a, c3,
  // 41 the byte c3 opens a two-byte character and 41 at index 2 cannot continue it. The other rows
  // are a byte that is never valid, a surrogate, a value above U+10FFFF and a character cut off at
  // the end.
  for (const auto& [text, message] : std::vector<Case>{
           {"a\xc3\x41", "invalid UTF-8 byte at index 2: 0x41"},
           {"\xc0\x80", "invalid UTF-8 byte at index 0: 0xC0"},
           {"\xed\xa0\x80", "invalid UTF-8 byte at index 1: 0xA0"},
           {"\xf4\x90\x80\x80", "invalid UTF-8 byte at index 1: 0x90"},
           {"ok\xe2\x82", "incomplete UTF-8 string; last byte: 0x82"},
       }) {
    expect_message([&] { (void)written(text); }, message);
  }
}

TEST(JsonWriter, RecordsComeOutAsTheirDumpedTree) {
  const GroupMemberInfo member{"inbox", "Zoë \"Z\"", "dev", "12345 67890", true, false, true};
  const GroupSummary summary{"g",
                             "Team\n",
                             "",
                             false,
                             "#22d3ee",
                             std::nullopt,
                             true,
                             18446744073709551615ULL,
                             7,
                             "MLS",
                             "1 2",
                             {"id", "token", 7},
                             {member, member}};
  const IncomingGroupEvent event =
      event::Application{"g",
                         3,
                         {"inbox", "Zoë", "dev"},
                         "1 2",
                         true,
                         false,
                         payload::File{"f", "b", "k", "n", "h", "a.txt", "text/plain", 3, "", true, 0.1F, std::nullopt,
                                       std::nullopt, false, 1},
                         summary,
                         600};
  // A field added to only one of write and to_json makes the two texts differ here.
  EXPECT_EQ(json::write(summary), detail::write_json(json::to_json(summary)));
  EXPECT_EQ(json::write(event), detail::write_json(json::to_json(event)));
  EXPECT_EQ(json::write(std::vector<GroupSummary>{}), "[]");
}

}  // namespace
}  // namespace vez_crypto_core::client
