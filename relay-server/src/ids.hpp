#pragma once
// Which inbox ids, mailbox ids and tokens the relay accepts. Clients derive them as hex, but
// ids reach the relay percent-decoded, so any visible text of bounded length is taken.

#include <string_view>

namespace kz::relay {

[[nodiscard]] bool is_valid_id(std::string_view id) noexcept;
[[nodiscard]] bool is_valid_token(std::string_view token) noexcept;

}  // namespace kz::relay
