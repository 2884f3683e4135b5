/*
 * Checks the JSON form of the InnerPayload variant in both directions. Writing puts the type first
 * and the other fields in a fixed order, while parsing takes keys in any order, fills in defaults,
 * drops unknown keys and throws on input it cannot accept. A round trip covers one value of each
 * alternative. Two parameterised suites then run tables of accepted and refused texts, where
 * accepted input is judged by what writing it again produces.
 */
#include "vez_crypto_core/client/inner_payload.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vez_crypto_core::client {
namespace {

using testing::expect_message;

// One fully populated value of every variant: each must come back unchanged from its own JSON.
std::vector<InnerPayload> every_variant() {
  // The entries must follow the order of the variant's alternatives, because the round trip
  // compares each entry's index with its position here. Fields are set by position, so a field
  // inserted into a payload type shifts the values after it. Some numbers sit at the limits:
  // 4294967295 is the largest 32-bit value and 18446744073709551615 the largest 64-bit one, which
  // a detour through a signed integer or a double would alter.
  return {
      payload::Text{"m1", "Hallo 👋", 1700000000000, "m0", 1700000060000, "Alice", true},
      payload::File{"f1", "blob", "a2V5", "bm9uY2U=", "ab12", "bild.jpg", "image/jpeg", 4294967295U, "Urlaub", true,
                    12.5F, 5, "Bob", true, 7},
      payload::ViewOnceOpened{"m1", 9},
      payload::ChecklistCreate{"c1", "Einkauf", {{"i1", "Milch", true}, {"i2", "Brot", false}}, 3},
      payload::ChecklistToggle{"c1", "i1", true, 4},
      payload::ChecklistAddItem{"c1", {"i3", "Käse", false}, 5},
      payload::HistorySyncRequest{"r1", 0, 6},
      payload::HistorySyncBatch{"r1", R"([{"id":"x"}])", 7},
      payload::GroupMetadata{{"Team", "Beschreibung", true, "#22d3ee", "data:image/png;base64,AA==", true, 86400, 8},
                             {{"a1", "Anna"}}},
      payload::ReadReceipt{10, 11},
      payload::Typing{true, 12},
      payload::PollCreate{"p1", "Wann?", {"Mo", "Di"}, true, 13},
      payload::PollVote{"p1", {0, 4294967295U}, 14},
      payload::AvatarUpdate{"data:image/png;base64,AA==", 15},
      payload::Reaction{"m1", "👍", 16},
      payload::DeleteMessage{"m1", 17},
      payload::EditMessage{"m1", "neu", 18},
      payload::PinMessage{"m1", "Vorschau", 19},
      payload::CallSignal{"call", "offer", true, true, true, "abcd", "v=0", R"({"c":1})", 18446744073709551615ULL},
      payload::Dummy{"5b0c8f0e-uuid"},
      payload::MemberName{"Zoë", 20},
  };
}

TEST(InnerPayload, EveryVariantRoundTripsWithTypeFirst) {
  const auto values = every_variant();
  // An alternative added to the variant without a sample in every_variant stops the test here.
  ASSERT_EQ(values.size(), std::variant_size_v<InnerPayload>);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Adds the position to each failure message, since the assertions in the loop are the same for
    // all alternatives.
    SCOPED_TRACE(i);
    // Together with the size check, this proves that each alternative is present exactly once.
    ASSERT_EQ(values[i].index(), i);
    const std::string text = write_inner_payload(values[i]);
    // The tag comes from the payload type itself through kTag, so a renamed tag needs no change
    // here. The refused cases below spell the tags out and would notice.
    const std::string tag(std::visit([](const auto& p) { return p.kTag; }, values[i]));
    // The comma at the end of the expected prefix also requires at least one field after the type.
    EXPECT_TRUE(text.starts_with(R"({"type":")" + tag + R"(",)")) << text;
    EXPECT_EQ(parse_inner_payload(text), values[i]);
    // Writing, parsing and writing again must give identical text, so the form is stable and does
    // not drift when a payload is stored and rewritten.
    EXPECT_EQ(write_inner_payload(parse_inner_payload(text)), text);
  }
}

// The name becomes part of the test's name through the lambda at the end of the suite, so it must
// be unique in its table and hold only letters, digits and underscores. The pointers refer to
// string literals, which live as long as the program.
struct WrittenCase {
  const char* name;
  const char* input;
  const char* written;
};

class ReadThenWritten : public ::testing::TestWithParam<WrittenCase> {};

// Compares the complete text, so a missing default, a leftover unknown key or a swapped field each
// fail the case.
TEST_P(ReadThenWritten, FillsDefaultsDropsUnknownKeysAndOrdersFields) {
  EXPECT_EQ(write_inner_payload(parse_inner_payload(GetParam().input)), GetParam().written);
}

// In minimal_text the timestamp comes first and the type last, yet the output starts with type,
// id, text and timestamp_ms. Optional fields that are absent and those given as null are both
// written as null, whereas other defaults appear as false, 0, an empty text or an empty array. The
// duration 0.1 has to come back as 0.1, although a float 0.1F widened to double would print as
// 0.10000000149011612.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadThenWritten,
    ::testing::Values(
        WrittenCase{"minimal_text", R"({"timestamp_ms":5,"text":"hi","id":"a","type":"text"})",
                    R"({"type":"text","id":"a","text":"hi","timestamp_ms":5,"reply_to":null,"expires_at_ms":null,)"
                    R"("forwarded_from":null,"view_once":false})"},
        WrittenCase{"null_options_and_unknown_keys",
                    R"({"type":"text","id":"a","text":"","timestamp_ms":0,"reply_to":null,"extra":{"x":[1]},"v":2})",
                    R"({"type":"text","id":"a","text":"","timestamp_ms":0,"reply_to":null,"expires_at_ms":null,)"
                    R"("forwarded_from":null,"view_once":false})"},
        WrittenCase{"file_without_caption_and_voice",
                    R"({"type":"file","id":"f","blob_id":"b","key_b64":"k","nonce_b64":"n","sha256_hex":"h",)"
                    R"("filename":"a.txt","mime":"text/plain","size":3,"timestamp_ms":1,"duration_secs":0.1})",
                    R"({"type":"file","id":"f","blob_id":"b","key_b64":"k","nonce_b64":"n","sha256_hex":"h",)"
                    R"("filename":"a.txt","mime":"text/plain","size":3,"caption":"","is_voice":false,)"
                    R"("duration_secs":0.1,"expires_at_ms":null,"forwarded_from":null,"view_once":false,)"
                    R"("timestamp_ms":1})"},
        WrittenCase{
            "checklist_item_done_default",
            R"({"type":"checklist_add_item","checklist_id":"c","item":{"text":"t","id":"i"},"updated_at_ms":2})",
            R"({"type":"checklist_add_item","checklist_id":"c","item":{"id":"i","text":"t","done":false},)"
            R"("updated_at_ms":2})"},
        WrittenCase{"metadata_defaults",
                    R"({"type":"group_metadata","name":"n","description":"","is_direct":false,"avatar_color":"#fff",)"
                    R"("updated_at_ms":1})",
                    R"({"type":"group_metadata","name":"n","description":"","is_direct":false,"avatar_color":"#fff",)"
                    R"("avatar_data_url":null,"is_saved_notes":false,"disappearing_ttl_secs":0,"updated_at_ms":1,)"
                    R"("member_names":[]})"},
        WrittenCase{"unpin", R"({"type":"pin_message","preview":"","pinned_at_ms":3})",
                    R"({"type":"pin_message","target_id":null,"preview":"","pinned_at_ms":3})"},
        WrittenCase{"call_defaults", R"({"type":"call_signal","call_id":"c","action":"join","timestamp_ms":4})",
                    R"({"type":"call_signal","call_id":"c","action":"join","with_video":false,"is_group_call":false,)"
                    R"("screen_share":false,"target_inbox_id":null,"sdp":null,"candidate":null,"timestamp_ms":4})"},
        WrittenCase{"u64_max", R"({"type":"avatar_update","updated_at_ms":18446744073709551615})",
                    R"({"type":"avatar_update","avatar_data_url":null,"updated_at_ms":18446744073709551615})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is part of what is tested, so rewording an error in the parser means changing the
// rows here.
struct RefusedCase {
  const char* name;
  const char* input;
  const char* message;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, WithTheParserMessage) {
  // The parse sits in a lambda so that it throws inside expect_message rather than while the
  // argument is evaluated.
  expect_message([&] { (void)parse_inner_payload(GetParam().input); }, GetParam().message);
}

// Number rows go one step past the limit: 4294967296 is one more than 32 bits hold, and
// 18446744073709551616 one more than 64 bits. Errors name just the innermost field, so a checklist
// item without text reports `text`, while a bad array element reports the array. A null caption is
// refused although a missing one gets a default, since null is not a text. Both unknown-variant
// rows list all tags in the variant's order and must grow with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"dummy_without_nonce", R"({"type":"dummy"})", "missing field `nonce`"},
        RefusedCase{"file_without_size",
                    R"({"type":"file","id":"f","blob_id":"b","key_b64":"k","nonce_b64":"n","sha256_hex":"h",)"
                    R"("filename":"a","mime":"m","timestamp_ms":1})",
                    "missing field `size`"},
        RefusedCase{"without_type", R"({"id":"a"})", "missing field `type`"},
        RefusedCase{
            "nested_item_without_text",
            R"({"type":"checklist_create","checklist_id":"c","title":"t","items":[{"id":"i"}],"timestamp_ms":1})",
            "missing field `text`"},
        RefusedCase{"unknown_variant", R"({"type":"sticker","id":"a"})",
                    "unknown variant `sticker`, expected one of `text`, `file`, `view_once_opened`, "
                    "`checklist_create`, `checklist_toggle`, `checklist_add_item`, `history_sync_request`, "
                    "`history_sync_batch`, `group_metadata`, `read_receipt`, `typing`, `poll_create`, `poll_vote`, "
                    "`avatar_update`, `reaction`, `delete_message`, `edit_message`, `pin_message`, `call_signal`, "
                    "`dummy`, `member_name`"},
        RefusedCase{"tag_case_matters", R"({"type":"Text","id":"a","text":"","timestamp_ms":1})",
                    "unknown variant `Text`, expected one of `text`, `file`, `view_once_opened`, "
                    "`checklist_create`, `checklist_toggle`, `checklist_add_item`, `history_sync_request`, "
                    "`history_sync_batch`, `group_metadata`, `read_receipt`, `typing`, `poll_create`, `poll_vote`, "
                    "`avatar_update`, `reaction`, `delete_message`, `edit_message`, `pin_message`, `call_signal`, "
                    "`dummy`, `member_name`"},
        RefusedCase{"type_not_text", R"({"type":7})", "invalid type for `type`: expected a string"},
        RefusedCase{"negative_index", R"({"type":"poll_vote","poll_id":"p","option_indices":[1,-1],"timestamp_ms":1})",
                    "invalid type for `option_indices`: expected an unsigned 32-bit integer"},
        RefusedCase{"index_above_u32",
                    R"({"type":"poll_vote","poll_id":"p","option_indices":[4294967296],"timestamp_ms":1})",
                    "invalid type for `option_indices`: expected an unsigned 32-bit integer"},
        RefusedCase{"fractional_index", R"({"type":"poll_vote","poll_id":"p","option_indices":[1.5],"timestamp_ms":1})",
                    "invalid type for `option_indices`: expected an unsigned 32-bit integer"},
        RefusedCase{"negative_time", R"({"type":"typing","is_typing":true,"timestamp_ms":-1})",
                    "invalid type for `timestamp_ms`: expected an unsigned 64-bit integer"},
        RefusedCase{"time_above_u64", R"({"type":"typing","is_typing":true,"timestamp_ms":18446744073709551616})",
                    "invalid type for `timestamp_ms`: expected an unsigned 64-bit integer"},
        RefusedCase{"time_as_text", R"({"type":"read_receipt","up_to_timestamp_ms":"1","timestamp_ms":1})",
                    "invalid type for `up_to_timestamp_ms`: expected an unsigned 64-bit integer"},
        RefusedCase{"bool_as_number", R"({"type":"typing","is_typing":1,"timestamp_ms":1})",
                    "invalid type for `is_typing`: expected a boolean"},
        RefusedCase{"null_for_defaulted_text",
                    R"({"type":"file","id":"f","blob_id":"b","key_b64":"k","nonce_b64":"n","sha256_hex":"h",)"
                    R"("filename":"a","mime":"m","size":1,"caption":null,"timestamp_ms":1})",
                    "invalid type for `caption`: expected a string"},
        RefusedCase{"options_not_array",
                    R"({"type":"poll_create","poll_id":"p","question":"q","options":"a",)"
                    R"("timestamp_ms":1})",
                    "invalid type for `options`: expected an array"},
        RefusedCase{"item_not_object",
                    R"({"type":"checklist_add_item","checklist_id":"c","item":[],"updated_at_ms":1})",
                    "invalid type for `item`: expected an object"},
        RefusedCase{"not_an_object", R"(["text"])", "invalid type: expected a JSON object"},
        RefusedCase{"repeated_key", R"({"type":"dummy","nonce":"a","nonce":"b"})", "duplicate field `nonce`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InnerPayload, MalformedJsonGivesTheParserMessageWithoutPrefix) {
  // Only the start of the message is compared, because the rest describes where and how parsing
  // stopped and belongs to the JSON library.
  try {
    (void)parse_inner_payload(R"({"type":"dummy",)");
    // Reached only when the broken text was accepted. An exception of another type passes the
    // handler below and fails the test as well.
    FAIL();
  } catch (const FormatError& e) {
    // nlohmann's own messages open with a bracketed exception name and number, so this holds only
    // if that part has been removed.
    EXPECT_TRUE(std::string_view(e.what()).starts_with("parse error")) << e.what();
  }
}

}  // namespace
}  // namespace vez_crypto_core::client
