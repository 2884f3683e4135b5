/*
 * Parses JSON objects strictly, reads typed fields from them and writes them back as text. The
 * typed readers build on find_member, require_member and read_unsigned, which check presence, type
 * and range before a value is converted. Library exceptions from parsing and writing are turned
 * into FormatError. Records with secrets go through write_secret_json, which uses up its input:
 * the strings are wiped after success and after a library error alike.
 */
#include "strict_json.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "vez_crypto_core/error.hpp"
#include "vez_crypto_core/secure_bytes.hpp"

namespace vez_crypto_core::detail {
namespace {

// nlohmann prefixes its messages with "[json.exception.<id>] "; the rest is the parser's text.
FormatError parser_error(const nlohmann::json::exception& e) {
  std::string_view message = e.what();
  // Turns "[json.exception.parse_error.101] text" into "text"; a message without that shape is
  // kept whole.
  if (message.starts_with("[json.exception.")) {
    if (const auto end = message.find("] "); end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return FormatError(std::string(message));
}

}  // namespace

const Json* find_member(const Json& object, std::string_view key) {
  // The returned pointer refers into object and is valid only as long as that entry is.
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

const Json& require_member(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value == nullptr) throw FormatError("missing field `" + std::string(key) + "`");
  return *value;
}

[[noreturn]] void wrong_type(std::string_view key, std::string_view expected) {
  throw FormatError("invalid type for `" + std::string(key) + "`: expected " + std::string(expected));
}

std::uint64_t read_unsigned(const Json& value, std::string_view key, std::uint64_t max, std::string_view expected) {
  // A value set from a signed C++ integer can be non-negative without being stored as unsigned, so
  // both forms pass; floats such as 3.0 do not.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    wrong_type(key, expected);
  }
  const auto number = value.get<std::uint64_t>();
  if (number > max) wrong_type(key, expected);
  return number;
}

Json parse_json_object(std::string_view text) {
  // One set of seen keys per open object.
  std::vector<std::set<std::string>> open_objects;
  const Json::parser_callback_t refuse_repeats = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key: {
        // Keys are compared within the innermost open object: {"a":1,"a":2} is refused,
        // {"a":{"a":1}} is accepted.
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.back().insert(key).second) throw FormatError("duplicate field `" + key + "`");
        break;
      }
      default: break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), refuse_repeats);
  } catch (const nlohmann::json::exception& e) {
    throw parser_error(e);
  }
  // An array or a bare number is valid JSON and gets past the parser, so it is refused here.
  if (!value.is_object()) throw FormatError("invalid type: expected a JSON object");
  return value;
}

std::string write_json(const Json& value) {
  try {
    // dump throws when a string is not valid UTF-8.
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    throw parser_error(e);
  }
}

namespace {

// Appends to a text whose growth wipes the storage it leaves behind.
class WipingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit WipingOutput(std::string& out) : out_(out) {}
  void write_character(char c) override {
    make_room(1);
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t length) override {
    make_room(length);
    out_.append(s, length);
  }

 private:
  void make_room(std::size_t n) {
    // A string that grew by itself would free its old buffer with the secret still in it, so both
    // writers call this first. With capacity 100, size 90 and 20 more bytes to come, 200 are
    // reserved, the text is copied and the old buffer is wiped before the swap hands it to grown
    // for release.
    if (out_.capacity() - out_.size() >= n) return;
    std::string grown;
    grown.reserve(std::max(out_.capacity() * 2, out_.size() + n));
    grown.append(out_);
    wipe(out_);
    out_.swap(grown);
  }
  std::string& out_;
};

}  // namespace

void wipe_strings(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_strings(element);
  }
}

std::string write_secret_json(Json& value) {
  std::string text;
  try {
    // The arguments ask for compact output with non-ASCII text left unescaped. The serializer and
    // adapter live in nlohmann's detail namespace, which is not public API, so a library update
    // can break this call.
    nlohmann::detail::serializer<Json>(std::make_shared<WipingOutput>(text), ' ').dump(value, false, false, 0);
  } catch (const nlohmann::json::exception& e) {
    // The error can come midway, with secrets already in text.
    wipe(text);
    wipe_strings(value);
    throw parser_error(e);
  }
  wipe_strings(value);
  return text;
}

std::string read_string(const Json& object, std::string_view key) {
  const Json& value = require_member(object, key);
  if (!value.is_string()) wrong_type(key, "a string");
  return value.get<std::string>();
}

std::uint8_t read_u8(const Json& object, std::string_view key) {
  // The limit given to read_unsigned makes the narrowing cast lossless.
  return static_cast<std::uint8_t>(read_unsigned(require_member(object, key), key,
                                                 std::numeric_limits<std::uint8_t>::max(), "an integer from 0 to 255"));
}

std::optional<std::uint32_t> read_optional_u32(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return static_cast<std::uint32_t>(
      read_unsigned(*value, key, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer"));
}

}  // namespace vez_crypto_core::detail
