/*
 * Spells out the single values of the JSON writers: strings, floats and unsigned integers. The
 * append functions add to the end of the caller's buffer, and append_float goes through
 * float_to_json, so text and tree show a float alike.
 */
#include "json_codec.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "utf8_text.hpp"

namespace vez_crypto_core::client::json {

Json float_to_json(float value) {
  if (!std::isfinite(value)) return Json(nullptr);  // JSON has no spelling for these
  char text[32];
  // Stops at the first precision that reads back as the same float. 16777216 gives 16777200 with 6
  // digits and 16777220 with 7, so 8 are used.
  for (int digits = 6; digits <= 9; ++digits) {  // 9 significant digits always round-trip a float
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return Json(std::strtod(text, nullptr));
}

void append_string(std::string& out, std::string_view text) {
  // dump()'s own message names the offending byte; the fast path never needs it.
  if (!detail::is_utf8(as_bytes(text))) (void)detail::write_json(Json(std::string(text)));
  static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += '"';
  std::size_t plain = 0;  // start of the run of characters copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    // The next run starts after the escaped character. For a"b, "a" is copied, the quote escaped,
    // and "b" copied after the loop.
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void append_float(std::string& out, float value) { out += detail::write_json(float_to_json(value)); }

void append_unsigned(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

}  // namespace vez_crypto_core::client::json
