#pragma once
// The one native window of the application. Each platform has a backend (GTK + WebKitGTK on
// Linux, WebView2 on Windows); they share AppConfig and the identity in app_identity.h.

#include <memory>
#include <stdexcept>
#include <string>

#include "app_config.hpp"

namespace kz::host {

// A failure to start the window or its web view; its text is shown after the start-up message.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Window {
 public:
  virtual ~Window() = default;
  // Shows the window with the entry page and returns when it has been closed.
  virtual void run() = 0;
};

// Throws StartupError.
std::unique_ptr<Window> create_main_window(const AppConfig& config);

// Tells the user why the program could not start: standard error on Linux, a message box on
// Windows (a GUI program there has no console).
void report_startup_failure(const std::string& text);

}  // namespace kz::host
