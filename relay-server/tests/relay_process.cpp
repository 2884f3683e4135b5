/*
 * Runs the relay binary as a child process and reports how it ends. RelayProcess keeps a server up
 * for a test: its constructor reads the child's stdout until the first full line and takes the
 * port from there, and its destructor stops the child and fails the test on a non-zero status.
 * run_relay_to_exit() instead collects stderr until the program ends by itself. Both rest on
 * spawn() and wait_for_exit().
 */
#include "relay_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "redis_server.hpp"

namespace kz::relay::test {
namespace {

using namespace std::chrono_literals;

// argv holds bare pointers into binary and copies, so both must stay alive and unchanged until
// execv. A negative descriptor leaves that stream inherited from the test.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd, int stderr_fd) {
  std::vector<char*> argv;
  std::string binary = KZ_RELAY_BIN;
  argv.push_back(binary.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
    if (stderr_fd >= 0) dup2(stderr_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and buffered output that fork
    // copied from the test.
    _exit(127);
  }
  return pid;
}

// Waits up to `timeout` for the child; answers its exit status or -1.
int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137 and can't be
    // mistaken for the -1 of a timeout.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

RelayProcess::RelayProcess(std::vector<std::string> extra_args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{"--listen", "127.0.0.1:0"};
  if (testing_on_redis()) args.insert(args.end(), {"--store", shared_store_url()});
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = spawn(args, pipe_fds[1], -1);
  // While the parent held this write end, read() would not report end of file after an early exit
  // of the child.
  close(pipe_fds[1]);
  stdout_fd_ = pipe_fds[0];

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (output.find('\n') == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("relay did not start");
    pollfd pfd{stdout_fd_, POLLIN, 0};
    // The short poll brings the loop back to the deadline check even when the child prints
    // nothing.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("relay exited before listening: " + output);
    output.append(chunk, static_cast<std::size_t>(n));
  }
  line_ = output.substr(0, output.find('\n'));
  std::smatch match;
  static const std::regex kPort(R"(listening on https?://127\.0\.0\.1:(\d+) )");
  if (!std::regex_search(line_, match, kPort)) throw std::runtime_error("unexpected line: " + line_);
  port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

int RelayProcess::terminate() {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  int status = wait_for_exit(pid_, 15s);
  if (status == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  return status;
}

void RelayProcess::kill_hard() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string store_label() { return testing_on_redis() ? "Redis" : "RAM-Only"; }

RelayProcess::~RelayProcess() {
  // A crash, a sanitizer report or a leak at exit shows up as a failing exit status.
  const bool running = pid_ >= 0;
  // terminate() resets pid_, so running is taken first; a relay the test already stopped then adds
  // no failure through the -1 answered here.
  const int status = terminate();
  if (running && status != 0) ADD_FAILURE() << "kelvrane-relay ended with status " << status;
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

ExitResult run_relay_to_exit(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const int null_fd = open("/dev/null", O_WRONLY);
  const pid_t pid = spawn(args, null_fd, pipe_fds[1]);
  close(null_fd);
  close(pipe_fds[1]);
  ExitResult result;
  // Draining stderr before waiting keeps a child with much output from blocking on a full pipe.
  result.stderr_text = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  result.status = wait_for_exit(pid, 15s);
  if (result.status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return result;
}

}  // namespace kz::relay::test
