// Entry of the desktop executable: builds the configuration on a thread with a large stack,
// then runs the one window until it is closed.

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app_config.hpp"
#include "large_stack_thread.hpp"
#include "window.hpp"

namespace {

constexpr std::size_t kConfigStackBytes = 8u << 20;

[[noreturn]] void fail(const std::string& message) {
  kz::host::report_startup_failure(message);
  std::exit(1);
}

}  // namespace

int main() {
  using namespace kz::host;
  std::optional<AppConfig> config;
  try {
    if (!run_on_thread_with_stack(kConfigStackBytes, [&] { config.emplace(build_app_config()); })) {
      fail("unable to create thread with 8MiB stack");
    }
  } catch (const std::exception& e) {
    fail(std::string("internal error: ") + e.what());
  }
  try {
    create_main_window(*config)->run();
  } catch (const std::exception& e) {
    fail(std::string("Fehler beim Starten von Kelvrane Zire: ") + e.what());
  }
  return 0;
}
