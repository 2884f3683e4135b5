#pragma once
// JSON written and checked by hand on the paths every post takes: the push frame, the receipt,
// the common shape of a post body, and the nesting depth of any body before a parser sees it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kz::relay {

// `text` as a JSON string with its quotes, escaped as nlohmann::json dumps it (UTF-8 kept as is;
// callers pass text that came out of a JSON parser).
void append_json_string(std::string& out, std::string_view text);
[[nodiscard]] std::size_t json_string_size(std::string_view text);

// Whether no array or object in `text` lies deeper than `max_depth`. Brackets inside strings do
// not count; the text need not be valid JSON (the parser judges that afterwards).
[[nodiscard]] bool json_depth_within(std::string_view text, std::size_t max_depth);

// The member of a body that is exactly {"<name>":"<printable ASCII without escapes>"}, as
// clients send it; none for any other text, which then goes through the full parser.
[[nodiscard]] std::optional<std::string_view> sole_plain_string_member(std::string_view body, std::string_view name);

}  // namespace kz::relay
