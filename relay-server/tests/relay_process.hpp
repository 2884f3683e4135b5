#pragma once
// Runs the real kelvrane-relay on a free loopback port for one test.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kz::relay::test {

class RelayProcess {
 public:
  // Starts the server with `--listen 127.0.0.1:0`, the store under test and the given extra
  // flags, and waits for its listening line.
  explicit RelayProcess(std::vector<std::string> extra_args = {});
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& listening_line() const { return line_; }

  // Sends SIGTERM and answers the exit status, or -1 when the process had to be killed.
  int terminate();
  // Ends it at once, as a crash would.
  void kill_hard();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string line_;
};

// Runs the server with these arguments to its end; answers the exit status and its stderr.
struct ExitResult {
  int status = -1;
  std::string stderr_text;
};
ExitResult run_relay_to_exit(const std::vector<std::string>& args);

// What the health answer and the listening line call the store under test.
[[nodiscard]] std::string store_label();

}  // namespace kz::relay::test
