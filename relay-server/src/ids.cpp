#include "ids.hpp"

#include <algorithm>

#include "limits.hpp"

namespace kz::relay {
namespace {

bool is_control(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool is_bounded_text(std::string_view text, std::size_t max_bytes) noexcept {
  return !text.empty() && text.size() <= max_bytes && std::none_of(text.begin(), text.end(), is_control);
}

}  // namespace

bool is_valid_id(std::string_view id) noexcept { return is_bounded_text(id, limits::kMaxIdBytes); }

bool is_valid_token(std::string_view token) noexcept {
  return is_bounded_text(token, limits::kMaxTokenBytes);
}

}  // namespace kz::relay
