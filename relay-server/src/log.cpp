/*
 * Writes information lines to stdout and I/O failures to stderr, leaving out the errors that
 * merely mean a connection ended or was cancelled.
 */
#include "log.hpp"

#include <cstdio>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace kz::relay {
namespace {

bool is_ordinary_end(const boost::beast::error_code& ec) {
  namespace error = boost::asio::error;
  // Cancelled operations, closed peers and timeouts are part of normal traffic and would drown
  // real failures in the log.
  return ec == error::operation_aborted || ec == error::eof || ec == error::connection_reset ||
         ec == error::broken_pipe || ec == error::bad_descriptor || ec == error::not_connected ||
         ec == boost::beast::error::timeout || ec == boost::beast::http::error::end_of_stream ||
         ec == boost::beast::websocket::error::closed;
}

}  // namespace

void log_info(std::string_view line) {
  // A string_view need not end in a null byte, so the length is passed as the precision.
  std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
  // Flushed at once, because stdout is usually block-buffered when it is not a terminal.
  std::fflush(stdout);
}

void log_failure(const boost::beast::error_code& ec, std::string_view what) {
  if (is_ordinary_end(ec)) return;
  const std::string message = ec.message();
  std::fprintf(stderr, "kelvrane-relay: %.*s: %s\n", static_cast<int>(what.size()), what.data(), message.c_str());
}

}  // namespace kz::relay
