/*
 * Converts records to JSON and back, with the type of each value choosing the branch at compile
 * time and the tuple from fields() giving names, members and order. Containers, unions and records
 * recurse into their parts. There are two writers, to_json for a tree and append_value for text,
 * and one reader, from_json, so a new kind of value needs a branch in all three to be written
 * alike and read back. read() parses the whole text before the first field is converted.
 */
#pragma once
// JSON reading and writing of every record that declares fields() (json_fields.hpp), and of the
// tagged unions InnerPayload (`type`) and IncomingGroupEvent (`event`). Reading throws FormatError
// with the messages of strict_json; writing cannot fail except on invalid UTF-8 at dump time.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "strict_json.hpp"
#include "vez_crypto_core/client/incoming_event.hpp"
#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::client::json {

using detail::Json;

// Asks only that T::fields() can be called, so a type opts in by declaring it as a static
// function.
template <class T>
concept Record = requires {
  T::fields();
};

// These traits match the bare type only: const std::optional<X> counts as no optional. The writers
// deduce T without const, and read_fields strips it with remove_cvref_t.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

// The key that names the alternative of each tagged union.
template <class Variant>
inline constexpr std::string_view kTagKey = "";
// A further tagged union needs its own specialization here, since the primary template compiles
// for any type and would not report the gap.
template <>
inline constexpr std::string_view kTagKey<InnerPayload> = "type";
template <>
inline constexpr std::string_view kTagKey<IncomingGroupEvent> = "event";

// ---- writing ---------------------------------------------------------------------------------

template <class T>
Json to_json(const T& value);

template <Record T>
void write_fields(const T& record, Json& object) {
  // The comma fold runs from left to right, so members are set in the order fields() lists them.
  std::apply([&](const auto&... field) { ((object[std::string(field.name)] = to_json(record.*field.member)), ...); },
             T::fields());
}

// A float as its shortest decimal form (1.1 stays 1.1, not 1.100000023841858).
[[nodiscard]] Json float_to_json(float value);

template <class T>
Json to_json(const T& value) {
  if constexpr (is_optional<T>::value) {
    // An empty optional is written as null and not left out; read_fields turns null back into an
    // empty one.
    return value ? to_json(*value) : Json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(to_json(element));
    return array;
  } else if constexpr (is_variant<T>::value) {
    return std::visit(
        [](const auto& alternative) {
          Json object = Json::object();
          // The tag is set before the fields so that it comes first, as in append_value.
          object[std::string(kTagKey<T>)] = alternative.kTag;
          write_fields(alternative, object);
          return object;
        },
        value);
  } else if constexpr (Record<T>) {
    Json object = Json::object();
    write_fields(value, object);
    return object;
  } else if constexpr (std::is_same_v<T, float>) {
    return float_to_json(value);
  } else {
    return Json(value);
  }
}

// ---- writing straight into the text -----------------------------------------------------------
// What write() returns is exactly what dump() of the to_json tree would be (keys in field order, no
// white space, the same escapes), without building the tree: on the message path that tree cost
// more than the encryption.

// A JSON string as dump() writes it; text that is not UTF-8 fails with dump()'s message.
void append_string(std::string& out, std::string_view text);
void append_float(std::string& out, float value);
void append_unsigned(std::string& out, std::uint64_t value);

template <class T>
void append_value(std::string& out, const T& value);

// first says whether the object is still empty. A tagged union passes false, because its tag
// already stands there and the first field needs a comma too.
template <Record T>
void append_fields(std::string& out, const T& record, bool first) {
  const auto append_field = [&](const auto& field) {
    out += first ? "\"" : ",\"";
    // Names are copied without escaping, so a name in fields() must hold no quote, backslash or
    // control character.
    out += field.name;
    out += "\":";
    append_value(out, record.*field.member);
    first = false;
  };
  std::apply([&](const auto&... field) { (append_field(field), ...); }, T::fields());
}

template <class T>
void append_value(std::string& out, const T& value) {
  if constexpr (is_optional<T>::value) {
    if (value) {
      append_value(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      append_value(out, value[i]);
    }
    out += ']';
  } else if constexpr (is_variant<T>::value) {
    std::visit(
        [&out](const auto& alternative) {
          out += "{\"";
          out += kTagKey<T>;
          out += "\":";
          // The alternative's tag goes through append_string like any other string, while the key
          // before it is copied as it stands.
          append_string(out, alternative.kTag);
          append_fields(out, alternative, false);
          out += '}';
        },
        value);
  } else if constexpr (Record<T>) {
    out += '{';
    append_fields(out, value, true);
    out += '}';
  } else if constexpr (std::is_same_v<T, bool>) {
    // This branch has to come before the unsigned one: std::is_unsigned_v<bool> is true, so a bool
    // would otherwise be written as a number.
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, float>) {
    append_float(out, value);
  } else if constexpr (std::is_unsigned_v<T>) {
    append_unsigned(out, value);
  } else {
    // What reaches this branch has to convert to std::string_view. A signed integer does not, so
    // it fails to compile until it gets a branch of its own.
    append_string(out, value);
  }
}

template <class T>
std::string write(const T& value) {
  std::string out;
  append_value(out, value);
  return out;
}

// ---- reading ---------------------------------------------------------------------------------

template <class T>
T from_json(const Json& value, std::string_view key);

// Starts from the record passed in, and a field that is neither required nor present keeps the
// value it has there. Keys that fields() does not list are not looked at, so extra members cause
// no error here.
template <Record T>
T read_fields(const Json& object, T record = {}) {
  const auto read_one = [&](const auto& field) {
    using Member = std::remove_cvref_t<decltype(record.*field.member)>;
    if constexpr (is_optional<Member>::value) {
      const Json* value = detail::find_member(object, field.name);
      // A missing key and an explicit null mean the same for an optional.
      record.*field.member = value == nullptr || value->is_null()
                                 ? Member{}
                                 : Member{from_json<typename Member::value_type>(*value, field.name)};
    } else if (field.required) {
      record.*field.member = from_json<Member>(detail::require_member(object, field.name), field.name);
    } else if (const Json* value = detail::find_member(object, field.name)) {
      // Being optional to send does not allow null: a string field that is present as null still
      // fails the type check in from_json.
      record.*field.member = from_json<Member>(*value, field.name);
    }
  };
  // Fields are read in the order of fields(), so with several bad ones the first in that order is
  // reported.
  std::apply([&](const auto&... field) { (read_one(field), ...); }, T::fields());
  return record;
}

template <class Variant, std::size_t... I>
Variant read_tagged(const Json& object, std::string_view tag, std::index_sequence<I...>) {
  // Stays empty until a tag matches, which tells "no match" apart from any alternative that was
  // read.
  std::optional<Variant> result;
  ((tag == std::variant_alternative_t<I, Variant>::kTag
        ? (void)(result.emplace(read_fields<std::variant_alternative_t<I, Variant>>(object)))
        : (void)0),
   ...);
  if (!result) {
    // Lists every tag the union knows. With the tags a and b the message ends in "expected one of
    // `a`, `b`".
    std::string message = "unknown variant `" + std::string(tag) + "`, expected one of ";
    ((message += (I == 0 ? "`" : ", `") + std::string(std::variant_alternative_t<I, Variant>::kTag) + "`"), ...);
    throw FormatError(message);
  }
  return std::move(*result);
}

template <class T>
T from_json(const Json& value, std::string_view key) {
  if constexpr (is_vector<T>::value) {
    if (!value.is_array()) detail::wrong_type(key, "an array");
    T out;
    out.reserve(value.size());
    // Elements are read under the key of their array, so an error names the array and not the
    // position in it.
    for (const auto& element : value) out.push_back(from_json<typename T::value_type>(element, key));
    return out;
  } else if constexpr (is_variant<T>::value) {
    if (!value.is_object()) detail::wrong_type(key, "an object");
    // Reading the tag as a string field first makes a missing or non-string tag fail on its own,
    // before any alternative is tried.
    const std::string tag = from_json<std::string>(detail::require_member(value, kTagKey<T>), kTagKey<T>);
    return read_tagged<T>(value, tag, std::make_index_sequence<std::variant_size_v<T>>{});
  } else if constexpr (Record<T>) {
    if (!value.is_object()) detail::wrong_type(key, "an object");
    return read_fields<T>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) detail::wrong_type(key, "a string");
    return value.template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) detail::wrong_type(key, "a boolean");
    return value.template get<bool>();
  } else if constexpr (std::is_same_v<T, float>) {
    if (!value.is_number()) detail::wrong_type(key, "a number");
    // Integers count as numbers as well, so 1 reads as 1.0f.
    return static_cast<float>(value.template get<double>());
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    // The limit passed in is the largest value the type can hold, which the narrowing cast relies
    // on; the 32-bit case works the same way.
    return static_cast<std::uint8_t>(detail::read_unsigned(value, key, 255, "an integer from 0 to 255"));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return static_cast<std::uint32_t>(
        detail::read_unsigned(value, key, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer"));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return detail::read_unsigned(value, key, std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
  } else {
    // The condition depends on T, so it fails only when this branch is instantiated for an
    // unsupported type.
    static_assert(sizeof(T) == 0, "type has no JSON reading");
  }
}

// A whole JSON text as one record or tagged union.
template <class T>
T read(std::string_view text) {
  return from_json<T>(detail::parse_json_object(text), "");
}

}  // namespace vez_crypto_core::client::json
