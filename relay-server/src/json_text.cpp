/*
 * Writes and measures JSON strings through one shared escape rule, and inspects request text
 * without building a tree. append_json_string() and json_string_size() both ask escape_of() about
 * each byte, so the computed size equals what is appended. The depth scan and the single-member
 * shortcut are independent passes that allocate nothing.
 */
#include "json_text.hpp"

#include <algorithm>
#include <array>

namespace kz::relay {
namespace {

// The escape of one byte, or empty when it stands for itself.
std::string_view escape_of(unsigned char c, std::array<char, 6>& scratch) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c >= 0x20) return {};
  constexpr char kHex[] = "0123456789abcdef";
  scratch = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  return {scratch.data(), scratch.size()};
}

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::array<char, 6> scratch{};
  // Start of the bytes not yet copied. For a"b, the quote at index 1 flushes a, adds its escape
  // and sets this to 2; b follows after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = escape_of(static_cast<unsigned char>(text[i]), scratch);
    if (escape.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(escape);
    run = i + 1;
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::size_t json_string_size(std::string_view text) {
  std::array<char, 6> scratch{};
  // The two enclosing quotes; a"b then adds 1 + 2 + 1, giving 6.
  std::size_t size = 2;
  for (const char c : text) {
    const std::string_view escape = escape_of(static_cast<unsigned char>(c), scratch);
    size += escape.empty() ? 1 : escape.size();
  }
  return size;
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, as the unsigned counter would wrap.
      --depth;
    }
  }
  return true;
}

// The 7 counts the fixed characters around name and value. Without that minimum, {"a":"} would
// pass with one quote serving as both opening and closing, and the value's length would wrap below
// zero.
std::optional<std::string_view> sole_plain_string_member(std::string_view body, std::string_view name) {
  // {"name":"value"}
  if (body.size() < name.size() + 7 || body.substr(0, 2) != "{\"" || body.substr(2, name.size()) != name ||
      body.substr(2 + name.size(), 3) != "\":\"" || !body.ends_with("\"}")) {
    return std::nullopt;
  }
  const std::string_view value = body.substr(name.size() + 5, body.size() - name.size() - 7);
  if (!std::all_of(value.begin(), value.end(), [](char c) { return is_plain(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return value;
}

}  // namespace kz::relay
