#pragma once
// The relay logs its start and unexpected failures; never tokens, ids or message contents.

#include <string_view>

#include <boost/beast/core/error.hpp>

namespace kz::relay {

void log_info(std::string_view line);
// Reports an I/O failure unless it is an ordinary end of a connection.
void log_failure(const boost::beast::error_code& ec, std::string_view what);

}  // namespace kz::relay
