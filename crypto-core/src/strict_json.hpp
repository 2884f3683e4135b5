#pragma once
// Reading and writing the core's JSON records. Failures are FormatError carrying the parser's
// message; a key repeated within one object is refused rather than silently overwritten.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vez_crypto_core::detail {

using Json = nlohmann::ordered_json;

[[nodiscard]] Json parse_json_object(std::string_view text);
[[nodiscard]] std::string write_json(const Json& value);
// For records that carry secrets: the text grows without leaving copies behind, and every string
// of `value` is wiped once it is written.
[[nodiscard]] std::string write_secret_json(Json& value);
// Overwrites every string value in `value` (keys are left as they are).
void wipe_strings(Json& value);

// Building blocks for readers of larger records; failures use the same messages as below.
[[nodiscard]] const Json* find_member(const Json& object, std::string_view key);
[[nodiscard]] const Json& require_member(const Json& object, std::string_view key);
[[noreturn]] void wrong_type(std::string_view key, std::string_view expected);
// A non-negative integer up to max, else wrong_type(key, expected).
[[nodiscard]] std::uint64_t read_unsigned(const Json& value, std::string_view key, std::uint64_t max,
                                          std::string_view expected);

[[nodiscard]] std::string read_string(const Json& object, std::string_view key);
[[nodiscard]] std::uint8_t read_u8(const Json& object, std::string_view key);
// Absent or null gives nullopt.
[[nodiscard]] std::optional<std::uint32_t> read_optional_u32(const Json& object, std::string_view key);

}  // namespace vez_crypto_core::detail
