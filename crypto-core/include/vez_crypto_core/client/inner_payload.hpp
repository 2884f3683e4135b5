/*
 * Defines the messages that members exchange inside a group, and the conversion between them and
 * JSON text. InnerPayload holds one struct at a time; the parser matches `type` against the
 * structs' tags and fills the members listed in fields(), and the writer goes the other way. Rows
 * made with required must be present in the text, while rows made with defaulted may be missing. A
 * new kind of message needs its own tag, its fields() and a place in the variant. Who sent a
 * payload is told beside it, by event::Application::sender.
 */
#pragma once
// InnerPayload: everything a member says to a group, one JSON object tagged by `type`.
//
// Each variant declares its fields once, in written order (json_fields.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "vez_crypto_core/client/json_fields.hpp"
#include "vez_crypto_core/client/records.hpp"

namespace vez_crypto_core::client {

// Has no kTag because it is not a payload itself: it occurs only inside ChecklistCreate and
// ChecklistAddItem.
struct ChecklistItemDef {
  std::string id;
  std::string text;
  bool done = false;
  static constexpr auto fields() {
    return std::tuple{required("id", &ChecklistItemDef::id), required("text", &ChecklistItemDef::text),
                      defaulted("done", &ChecklistItemDef::done)};
  }
  // The defaulted comparisons of ChecklistCreate and ChecklistAddItem depend on this one.
  bool operator==(const ChecklistItemDef&) const = default;
};

namespace payload {

struct Text {
  static constexpr std::string_view kTag = "text";
  std::string id;
  std::string text;
  // Needs 64 bits: a present-day value such as 1700000000000 is far above the 32-bit limit of
  // 4294967295.
  std::uint64_t timestamp_ms = 0;
  // No value and an empty string are different states, and they compare as unequal.
  std::optional<std::string> reply_to;
  // Without a value there is no expiry time; a present 0 is a time like any other, so test for
  // presence and not for zero.
  std::optional<std::uint64_t> expires_at_ms;
  std::optional<std::string> forwarded_from;
  bool view_once = false;
  static constexpr auto fields() {
    return std::tuple{required("id", &Text::id),
                      required("text", &Text::text),
                      required("timestamp_ms", &Text::timestamp_ms),
                      defaulted("reply_to", &Text::reply_to),
                      defaulted("expires_at_ms", &Text::expires_at_ms),
                      defaulted("forwarded_from", &Text::forwarded_from),
                      defaulted("view_once", &Text::view_once)};
  }
  bool operator==(const Text&) const = default;
};

// Describes a file without containing it: blob_id names the content, and the key, nonce and hash
// travel here as text. The parser sees them as plain strings, so their encoding and length are
// still unchecked after parsing.
struct File {
  static constexpr std::string_view kTag = "file";
  std::string id;
  std::string blob_id;
  std::string key_b64;
  std::string nonce_b64;
  std::string sha256_hex;
  std::string filename;
  std::string mime;
  // The largest value is 4294967295, just under 4 GiB when counted in bytes.
  std::uint32_t size = 0;
  std::string caption;
  bool is_voice = false;
  // Optional because not every file has a duration; a missing value differs from 0.0.
  std::optional<float> duration_secs;
  std::optional<std::uint64_t> expires_at_ms;
  std::optional<std::string> forwarded_from;
  bool view_once = false;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    // Required and defaulted rows are mixed, since the order here is the written order:
    // timestamp_ms is required yet comes last. Moving a row changes the JSON text that is
    // produced.
    return std::tuple{required("id", &File::id),
                      required("blob_id", &File::blob_id),
                      required("key_b64", &File::key_b64),
                      required("nonce_b64", &File::nonce_b64),
                      required("sha256_hex", &File::sha256_hex),
                      required("filename", &File::filename),
                      required("mime", &File::mime),
                      required("size", &File::size),
                      defaulted("caption", &File::caption),
                      defaulted("is_voice", &File::is_voice),
                      defaulted("duration_secs", &File::duration_secs),
                      defaulted("expires_at_ms", &File::expires_at_ms),
                      defaulted("forwarded_from", &File::forwarded_from),
                      defaulted("view_once", &File::view_once),
                      required("timestamp_ms", &File::timestamp_ms)};
  }
  // Compares duration_secs as a float, so a File whose duration is NaN is not equal even to
  // itself.
  bool operator==(const File&) const = default;
};

// Refers to an earlier message through target_id and has no id of its own.
struct ViewOnceOpened {
  static constexpr std::string_view kTag = "view_once_opened";
  std::string target_id;
  std::uint64_t opened_at_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("target_id", &ViewOnceOpened::target_id),
                      required("opened_at_ms", &ViewOnceOpened::opened_at_ms)};
  }
  bool operator==(const ViewOnceOpened&) const = default;
};

struct ChecklistCreate {
  static constexpr std::string_view kTag = "checklist_create";
  std::string checklist_id;
  std::string title;
  // The key must be present, but the list may be empty. The vector keeps the items in the order in
  // which they were written.
  std::vector<ChecklistItemDef> items;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("checklist_id", &ChecklistCreate::checklist_id),
                      required("title", &ChecklistCreate::title), required("items", &ChecklistCreate::items),
                      required("timestamp_ms", &ChecklistCreate::timestamp_ms)};
  }
  bool operator==(const ChecklistCreate&) const = default;
};

// States the resulting value of done rather than asking for a flip, so applying the same message
// twice ends in the same state.
struct ChecklistToggle {
  static constexpr std::string_view kTag = "checklist_toggle";
  std::string checklist_id;
  std::string item_id;
  bool done = false;
  std::uint64_t updated_at_ms = 0;
  static constexpr auto fields() {
    // Here done is required, although it is defaulted in ChecklistItemDef: a toggle without it is
    // refused instead of being read as false.
    return std::tuple{required("checklist_id", &ChecklistToggle::checklist_id),
                      required("item_id", &ChecklistToggle::item_id), required("done", &ChecklistToggle::done),
                      required("updated_at_ms", &ChecklistToggle::updated_at_ms)};
  }
  bool operator==(const ChecklistToggle&) const = default;
};

struct ChecklistAddItem {
  static constexpr std::string_view kTag = "checklist_add_item";
  std::string checklist_id;
  // The complete item, with its own id and its initial done state, nested as an object under
  // `item`.
  ChecklistItemDef item;
  std::uint64_t updated_at_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("checklist_id", &ChecklistAddItem::checklist_id),
                      required("item", &ChecklistAddItem::item),
                      required("updated_at_ms", &ChecklistAddItem::updated_at_ms)};
  }
  bool operator==(const ChecklistAddItem&) const = default;
};

struct HistorySyncRequest {
  static constexpr std::string_view kTag = "history_sync_request";
  std::string request_id;
  std::uint64_t since_ms = 0;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("request_id", &HistorySyncRequest::request_id),
                      required("since_ms", &HistorySyncRequest::since_ms),
                      required("timestamp_ms", &HistorySyncRequest::timestamp_ms)};
  }
  bool operator==(const HistorySyncRequest&) const = default;
};

// Answers a HistorySyncRequest; the shared request_id ties the two together.
struct HistorySyncBatch {
  static constexpr std::string_view kTag = "history_sync_batch";
  std::string request_id;
  // JSON text held in a string, so it is escaped inside the outer object. Parsing the payload
  // checks only that it is a string; its content needs a second parse, which can fail on its own.
  std::string messages_json;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("request_id", &HistorySyncBatch::request_id),
                      required("messages_json", &HistorySyncBatch::messages_json),
                      required("timestamp_ms", &HistorySyncBatch::timestamp_ms)};
  }
  bool operator==(const HistorySyncBatch&) const = default;
};

// Carries the eight fields of LocalGroupMeta, in the same order and with the same defaults.
// The group's settings, and the names of its members as the sender knows them: credentials carry
// no names, so a newcomer learns them here. The names are not part of the stored metadata.
struct GroupMetadata : LocalGroupMeta {
  static constexpr std::string_view kTag = "group_metadata";
  // Defaulted, so a message without the key parses to an empty list and cannot afterwards be told
  // from one that sent an empty list.
  std::vector<KnownName> member_names;
  static constexpr auto fields() {
    // The qualified call is needed: this fields() hides the inherited one, and an unqualified call
    // would refer to itself. The inherited rows come first, so member_names is written last, and a
    // field added to LocalGroupMeta appears here without further change.
    return std::tuple_cat(LocalGroupMeta::fields(),
                          std::tuple{defaulted("member_names", &GroupMetadata::member_names)});
  }
  // Compares the inherited settings as well as the names, so two payloads with equal settings but
  // different name lists are unequal.
  bool operator==(const GroupMetadata&) const = default;
};

// A member tells the group its own display name: on joining, and when it changes.
struct MemberName {
  static constexpr std::string_view kTag = "member_name";
  // The payload does not say whose name this is; that follows from the sender given with the
  // event.
  std::string display_name;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("display_name", &MemberName::display_name),
                      required("timestamp_ms", &MemberName::timestamp_ms)};
  }
  bool operator==(const MemberName&) const = default;
};

// Uses one time as an upper bound instead of listing message ids, so a single receipt can cover
// many messages. The second time belongs to the receipt itself.
struct ReadReceipt {
  static constexpr std::string_view kTag = "read_receipt";
  std::uint64_t up_to_timestamp_ms = 0;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("up_to_timestamp_ms", &ReadReceipt::up_to_timestamp_ms),
                      required("timestamp_ms", &ReadReceipt::timestamp_ms)};
  }
  bool operator==(const ReadReceipt&) const = default;
};

struct Typing {
  static constexpr std::string_view kTag = "typing";
  // Required, because the same payload reports both the start and the stop of typing.
  bool is_typing = false;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("is_typing", &Typing::is_typing), required("timestamp_ms", &Typing::timestamp_ms)};
  }
  bool operator==(const Typing&) const = default;
};

struct PollCreate {
  static constexpr std::string_view kTag = "poll_create";
  std::string poll_id;
  std::string question;
  // Options carry no ids, so their position is their identity: PollVote refers to them by index,
  // and reordering them would change what existing votes mean.
  std::vector<std::string> options;
  // A poll that leaves this key out is single-choice.
  bool allow_multiple = false;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("poll_id", &PollCreate::poll_id), required("question", &PollCreate::question),
                      required("options", &PollCreate::options),
                      defaulted("allow_multiple", &PollCreate::allow_multiple),
                      required("timestamp_ms", &PollCreate::timestamp_ms)};
  }
  bool operator==(const PollCreate&) const = default;
};

struct PollVote {
  static constexpr std::string_view kTag = "poll_vote";
  std::string poll_id;
  // A list, so that one vote can name several options. Parsing cannot compare the indices with the
  // poll, which arrived in another message; whoever applies the vote has to check the range and
  // allow_multiple.
  std::vector<std::uint32_t> option_indices;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("poll_id", &PollVote::poll_id), required("option_indices", &PollVote::option_indices),
                      required("timestamp_ms", &PollVote::timestamp_ms)};
  }
  bool operator==(const PollVote&) const = default;
};

struct AvatarUpdate {
  static constexpr std::string_view kTag = "avatar_update";
  // A missing key and an explicit null both give no value, which the writer puts out as null.
  std::optional<std::string> avatar_data_url;
  std::uint64_t updated_at_ms = 0;
  static constexpr auto fields() {
    return std::tuple{defaulted("avatar_data_url", &AvatarUpdate::avatar_data_url),
                      required("updated_at_ms", &AvatarUpdate::updated_at_ms)};
  }
  bool operator==(const AvatarUpdate&) const = default;
};

// Names the message reacted to but not the person reacting, who is known from the event's sender.
struct Reaction {
  static constexpr std::string_view kTag = "reaction";
  std::string target_id;
  std::string emoji;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("target_id", &Reaction::target_id), required("emoji", &Reaction::emoji),
                      required("timestamp_ms", &Reaction::timestamp_ms)};
  }
  bool operator==(const Reaction&) const = default;
};

// Contains only the id of the message to delete; who asked for it is known from the event's
// sender.
struct DeleteMessage {
  static constexpr std::string_view kTag = "delete_message";
  std::string target_id;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("target_id", &DeleteMessage::target_id),
                      required("timestamp_ms", &DeleteMessage::timestamp_ms)};
  }
  bool operator==(const DeleteMessage&) const = default;
};

struct EditMessage {
  static constexpr std::string_view kTag = "edit_message";
  std::string target_id;
  // Carries the new text alone, without the text that it replaces.
  std::string new_text;
  std::uint64_t edited_at_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("target_id", &EditMessage::target_id), required("new_text", &EditMessage::new_text),
                      required("edited_at_ms", &EditMessage::edited_at_ms)};
  }
  bool operator==(const EditMessage&) const = default;
};

struct PinMessage {
  static constexpr std::string_view kTag = "pin_message";
  // May have no value, in which case the payload names no message. The preview key is still
  // required then, for example as an empty string.
  std::optional<std::string> target_id;
  std::string preview;
  std::uint64_t pinned_at_ms = 0;
  static constexpr auto fields() {
    return std::tuple{defaulted("target_id", &PinMessage::target_id), required("preview", &PinMessage::preview),
                      required("pinned_at_ms", &PinMessage::pinned_at_ms)};
  }
  bool operator==(const PinMessage&) const = default;
};

// One struct serves all steps of a call, so the parts that only some steps need are optional or
// default to false.
struct CallSignal {
  static constexpr std::string_view kTag = "call_signal";
  std::string call_id;
  // A free string rather than an enum: parsing accepts an action it does not know, and the code
  // that handles the call must deal with it.
  std::string action;
  bool with_video = false;
  bool is_group_call = false;
  bool screen_share = false;
  std::optional<std::string> target_inbox_id;
  std::optional<std::string> sdp;
  std::optional<std::string> candidate;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto fields() {
    return std::tuple{required("call_id", &CallSignal::call_id),
                      required("action", &CallSignal::action),
                      defaulted("with_video", &CallSignal::with_video),
                      defaulted("is_group_call", &CallSignal::is_group_call),
                      defaulted("screen_share", &CallSignal::screen_share),
                      defaulted("target_inbox_id", &CallSignal::target_inbox_id),
                      defaulted("sdp", &CallSignal::sdp),
                      defaulted("candidate", &CallSignal::candidate),
                      required("timestamp_ms", &CallSignal::timestamp_ms)};
  }
  bool operator==(const CallSignal&) const = default;
};

// Cover traffic: padded to the same bucket as a short message, discarded by the receiver.
struct Dummy {
  static constexpr std::string_view kTag = "dummy";
  // The only field, and a required one: a dummy without it is refused like any other incomplete
  // payload.
  std::string nonce;
  static constexpr auto fields() { return std::tuple{required("nonce", &Dummy::nonce)}; }
  bool operator==(const Dummy&) const = default;
};

}  // namespace payload

using InnerPayload = std::variant<payload::Text, payload::File, payload::ViewOnceOpened, payload::ChecklistCreate,
                                  payload::ChecklistToggle, payload::ChecklistAddItem, payload::HistorySyncRequest,
                                  payload::HistorySyncBatch, payload::GroupMetadata, payload::ReadReceipt,
                                  payload::Typing, payload::PollCreate, payload::PollVote, payload::AvatarUpdate,
                                  payload::Reaction, payload::DeleteMessage, payload::EditMessage, payload::PinMessage,
                                  payload::CallSignal, payload::Dummy, payload::MemberName>;

// Compact JSON: `type` first, then every field in declared order, absent options as null.
[[nodiscard]] std::string write_inner_payload(const InnerPayload& payload);
// Keys in any order, unknown keys ignored. Throws FormatError: "missing field `x`",
// "unknown variant `x`, expected one of …" or a wrong-type message.
[[nodiscard]] InnerPayload parse_inner_payload(std::string_view json);

}  // namespace vez_crypto_core::client
