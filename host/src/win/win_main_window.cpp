// Win32 + WebView2 backend of the main window.

// windows.h comes first: the other system headers rely on it.
#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app_origin.hpp"
#include "host_environment.hpp"
#include "update_manifest.hpp"
#include "win/com.hpp"
#include "win/device_secret_win.hpp"
#include "win/environment_options.hpp"
#include "win/runtime.hpp"
#include "win/text.hpp"
#include "win/web_policy.hpp"
#include "window.hpp"

namespace kz::host {
namespace win {
namespace {

constexpr wchar_t kWindowClass[] = L"KelvraneZireMainWindow";
// Must match the id of the icon in the executable's resources.
constexpr int kIconResource = 1;

// GetModuleFileNameW returns the full buffer size when the path was cut off, so only a smaller
// length is a complete path. Otherwise the buffer doubles, from 260 to 520 characters and so on,
// and the call is repeated.
std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path().wstring();
}

// %LOCALAPPDATA%\<identifier>, or $KZ_HOST_DATA_DIR for throw-away test profiles.
std::wstring user_data_folder(std::string_view identifier) {
  // An override that is set but empty counts as unset.
  if (const wchar_t* override_dir = _wgetenv(widen(kDataDirVariable).c_str());
      override_dir != nullptr && *override_dir != L'\0') {
    return override_dir;
  }
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
    CoTaskMemFree(local);
    throw StartupError("der Ordner für lokale Anwendungsdaten ist nicht bekannt");
  }
  std::filesystem::path folder(local);
  CoTaskMemFree(local);
  return (folder / widen(identifier)).wstring();
}

// ShellExecuteW opens whatever the text names, including files and programs, so the web address
// check has to come before it.
void open_in_browser(const std::string& uri) {
  if (!is_web_address(uri)) return;
  ShellExecuteW(nullptr, L"open", widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The update download opens only for a manifest signed by the release key whose address stays on
// the relay (update_manifest.hpp); everything else leaves the window for the browser as it is.
void open_link(const std::string& uri) {
  // This test comes first because the download link is an app address, not one for the browser.
  // Only the address worked out from its manifest is passed on.
  if (!is_update_download_uri(uri)) return open_in_browser(uri);
  const auto download = update_download_address(uri, built_in_update_trust());
  if (download.address) {
    open_in_browser(*download.address);
  } else {
    std::fprintf(stderr, "host: update download refused: %s\n", download.refusal.c_str());
  }
}

// Runs a callback body; a C++ exception must not cross into the runtime.
template <typename Fn>
HRESULT guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host: %s\n", e.what());
    return E_FAIL;
  }
}

// The cast matches %lX, which expects an unsigned long: E_FAIL becomes 0x80004005. That is ten
// characters and the terminator, well within the buffer.
std::wstring hresult_text(HRESULT hr) {
  wchar_t code[16];
  std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return code;
}

// The window and the chain that fills it. The constructor makes an empty native window; run()
// shows it, asks for the WebView2 environment and pumps messages. The runtime answers through that
// message loop: on_environment asks for the controller, on_controller sets up the view, and the
// entry page is loaded last. A failure along the way goes through fail(), which ends the loop so
// that run() can throw. Everything happens on the thread that created the window, so the members
// need no lock.
class WinMainWindow final : public Window {
 public:
  // The initializers run in the order the members are declared: a missing runtime throws before
  // any window exists, and data_folder_ is ready before the secret is read from it. The
  // configuration is kept by reference and must outlive the window.
  explicit WinMainWindow(const AppConfig& config)
      : config_(config),
        runtime_(find_runtime()),
        data_folder_(user_data_folder(config.identity.identifier)),
        device_secret_(load_device_secret(data_folder_)) {
    // WebView2 needs a single-threaded apartment with a message loop. The destructor's
    // CoUninitialize is the counterpart of this call.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
      throw StartupError("COM lässt sich nicht starten");
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &WinMainWindow::window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    window_class.hIconSm = window_class.hIcon;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Fills the client area until the web view covers it.
    window_class.hbrBackground = CreateSolidBrush(RGB(0x0b, 0x0f, 0x17));
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0) throw StartupError("die Fensterklasse lässt sich nicht anlegen");

    // The last argument hands this object to window_proc, which stores it and sets window_ while
    // this call is still running. The default size is provisional, since the monitor's DPI is
    // known only once the window exists.
    window_ = CreateWindowExW(0, kWindowClass, widen(config.window.title).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (window_ == nullptr) throw StartupError("das Fenster lässt sich nicht öffnen");
    // The size is in logical pixels: scaled by the monitor the window opens on.
    const SIZE outer = outer_size(config.window.width, config.window.height, GetDpiForWindow(window_));
    // SWP_NOMOVE makes the two zeros irrelevant: the window stays where the system placed it and
    // only its size changes.
    SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // After a normal run WM_DESTROY has already emptied controller_ and window_, so the first two
  // steps matter only when the window is still open.
  ~WinMainWindow() override {
    if (controller_) controller_->Close();
    if (window_ != nullptr) DestroyWindow(window_);
    // Every interface goes back to the runtime before COM shuts down.
    view_ = {};
    controller_ = {};
    environment_ = {};
    CoUninitialize();
  }

  // The window is shown before the runtime starts, so the user sees it while the environment is
  // being created. create_environment only starts that work; its handler is called later, from the
  // message loop below.
  void run() override {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    const auto options = make_environment_options();
    const auto done = make_callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    wv2::kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT hr, wv2::ICoreWebView2Environment* env) {
          return guarded([&] { return on_environment(hr, env); });
        });
    const HRESULT hr = runtime_.create_environment(data_folder_, options.get(), done.get());
    // When the start fails at once, fail() destroys the window, which posts the quit message. The
    // loop below then ends and the failure is thrown after it.
    if (FAILED(hr)) fail(L"Microsoft Edge WebView2 lässt sich nicht starten (" + hresult_text(hr) + L")");

    MSG message;
    // GetMessageW returns 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The exception is thrown here, on run()'s own stack, because the callbacks that record a
    // failure are called by the runtime and must not throw into it.
    if (!failure_.empty()) throw StartupError(narrow(failure_));
  }

 private:
  static constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

  // Static because it runs in the initializer list, before the other members exist.
  static Runtime find_runtime() {
    auto runtime = Runtime::find(executable_folder());
    if (!runtime) throw StartupError(kRuntimeMissingText);
    return std::move(*runtime);
  }

  // Turns a client size in logical pixels into the outer size in physical ones. At 144 DPI a
  // client area of 1000 by 700 becomes 1500 by 1050, and the frame and title bar are added to
  // that. The adjusted rectangle starts at negative coordinates, hence the subtractions.
  static SIZE outer_size(int width, int height, UINT dpi) {
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
  }

  // A failure once the message loop runs: close the window and let run() report it.
  void fail(const std::wstring& text) {
    // The first failure is kept, as later ones may only follow from it. DestroyWindow handles
    // WM_DESTROY before it returns, so controller_, view_ and window_ are already empty afterwards
    // and callers should return without touching them.
    if (failure_.empty()) failure_ = text;
    if (window_ != nullptr) DestroyWindow(window_);
  }

  HRESULT on_environment(HRESULT hr, wv2::ICoreWebView2Environment* env) {
    if (FAILED(hr) || env == nullptr) {
      fail(L"Microsoft Edge WebView2 lässt sich nicht starten (" + hresult_text(hr) + L")");
      // The failure is already recorded for run(), so the runtime is told that the callback itself
      // went well.
      return S_OK;
    }
    // The runtime lends the pointer for the length of the call. A reference of its own keeps the
    // environment alive for serve(), which creates each response with it.
    environment_ = ComPtr<wv2::ICoreWebView2Environment>::retain(env);
    const auto created = make_callback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       wv2::kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this](HRESULT result, wv2::ICoreWebView2Controller* controller) {
          return guarded([&] { return on_controller(result, controller); });
        });
    // Also asynchronous: success here means only that the request was accepted, and on_controller
    // gets the outcome.
    const HRESULT created_hr = env->CreateCoreWebView2Controller(window_, created.get());
    if (FAILED(created_hr)) fail(L"die WebView2-Ansicht lässt sich nicht anlegen (" + hresult_text(created_hr) + L")");
    return S_OK;
  }

  HRESULT on_controller(HRESULT hr, wv2::ICoreWebView2Controller* controller) {
    if (FAILED(hr) || controller == nullptr) {
      fail(L"die WebView2-Ansicht lässt sich nicht anlegen (" + hresult_text(hr) + L")");
      return S_OK;
    }
    // Without this reference the controller, and the view with it, could go away once the callback
    // returns.
    controller_ = ComPtr<wv2::ICoreWebView2Controller>::retain(controller);
    controller_->get_CoreWebView2(view_.put());
    if (!view_) {
      fail(L"die WebView2-Ansicht fehlt");
      return S_OK;
    }
    ComPtr<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
      // With host objects and web messages off, the page has no direct call into the host. What it
      // wants reaches the host as the requests, navigations and other events handled in
      // attach_handlers.
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsWebMessageEnabled(FALSE);
    }
    // Must come before the navigation: the entry page is itself an app address, and the handler
    // registered here is what serves it.
    attach_handlers();
    // WM_SIZE messages that arrived before the controller existed had no effect, so the view gets
    // its first bounds here.
    resize_view();
    controller_->put_IsVisible(TRUE);
    // The marker must exist before the entry page's scripts run: navigate once it is registered.
    const auto added = make_callback<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                     wv2::kIID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [this](HRESULT result, LPCWSTR) {
          if (FAILED(result)) {
            fail(L"das Startskript lässt sich nicht einsetzen (" + hresult_text(result) + L")");
            return S_OK;
          }
          return view_->Navigate(widen(config_.window.entry_uri).c_str());
        });
    // The script is registered with the view, not run once, so it is executed again for each new
    // document. It carries the device secret, or its absence.
    return view_->AddScriptToExecuteOnDocumentCreated(widen(host_marker_script(device_secret_)).c_str(), added.get());
  }

  // The one token is overwritten by each registration because no handler is ever removed. The
  // runtime takes its own reference to each callback, so the temporary pointers may go at the end
  // of their statements.
  void attach_handlers() {
    wv2::EventRegistrationToken token{};
    // The runtime raises WebResourceRequested only for addresses that match a filter; without this
    // line serve() would not be called.
    view_->AddWebResourceRequestedFilter(widen(std::string(kAppOrigin) + "/*").c_str(), wv2::kWebResourceContextAll);
    view_->add_WebResourceRequested(
        make_callback<wv2::ICoreWebView2WebResourceRequestedEventHandler,
                      wv2::kIID_ICoreWebView2WebResourceRequestedEventHandler>(
            [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
              return guarded([&] { return serve(args); });
            })
            .get(),
        &token);
    view_->add_NavigationStarting(make_callback<wv2::ICoreWebView2NavigationStartingEventHandler,
                                                wv2::kIID_ICoreWebView2NavigationStartingEventHandler>(
                                      [](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
                                        return guarded([&] {
                                          CoTaskString uri;
                                          BOOL user = FALSE;
                                          args->get_Uri(uri.put());
                                          args->get_IsUserInitiated(&user);
                                          const std::string target = uri.utf8();
                                          // The download link lies on the app origin and could
                                          // pass as an ordinary page of the app, so it is singled
                                          // out and cancelled like an outside address.
                                          if (stays_in_app_view(target) && !is_update_download_uri(target)) {
                                            return S_OK;
                                          }
                                          args->put_Cancel(TRUE);
                                          // Without a user action the navigation is just dropped,
                                          // so a script cannot open the browser by itself.
                                          if (user) open_link(target);
                                          return S_OK;
                                        });
                                      })
                                      .get(),
                                  &token);
    view_->add_NewWindowRequested(make_callback<wv2::ICoreWebView2NewWindowRequestedEventHandler,
                                                wv2::kIID_ICoreWebView2NewWindowRequestedEventHandler>(
                                      [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
                                        return guarded([&] {
                                          CoTaskString uri;
                                          BOOL user = FALSE;
                                          args->get_Uri(uri.put());
                                          args->get_IsUserInitiated(&user);
                                          args->put_Handled(TRUE);  // never a second window inside the app
                                          if (user) open_link(uri.utf8());
                                          return S_OK;
                                        });
                                      })
                                      .get(),
                                  &token);
    view_->add_PermissionRequested(make_callback<wv2::ICoreWebView2PermissionRequestedEventHandler,
                                                 wv2::kIID_ICoreWebView2PermissionRequestedEventHandler>(
                                       [](wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
                                         return guarded([&] {
                                           CoTaskString uri;
                                           // Starts as the unknown kind, so a getter that fails
                                           // does not leave a random value to decide on.
                                           wv2::PermissionKind kind = wv2::kPermissionUnknown;
                                           args->get_Uri(uri.put());
                                           args->get_PermissionKind(&kind);
                                           // Setting either state answers the request here; left
                                           // at the default, the runtime would show its own
                                           // prompt.
                                           args->put_State(grants_permission(uri.utf8(), kind)
                                                               ? wv2::kPermissionStateAllow
                                                               : wv2::kPermissionStateDeny);
                                           return S_OK;
                                         });
                                       })
                                       .get(),
                                   &token);
    view_->add_DocumentTitleChanged(
        make_callback<wv2::ICoreWebView2DocumentTitleChangedEventHandler,
                      wv2::kIID_ICoreWebView2DocumentTitleChangedEventHandler>([this](wv2::ICoreWebView2* sender,
                                                                                      IUnknown*) {
          return guarded([&] {
            CoTaskString title;
            sender->get_DocumentTitle(title.put());
            set_title(title.utf8());
            return S_OK;
          });
        }).get(),
        &token);
    // Downloads need a newer runtime interface; without it the runtime's own download bar saves
    // them to the Downloads folder.
    if (const auto view4 = view_.query<wv2::ICoreWebView2_4>(wv2::kIID_ICoreWebView2_4)) {
      view4->add_DownloadStarting(make_callback<wv2::ICoreWebView2DownloadStartingEventHandler,
                                                wv2::kIID_ICoreWebView2DownloadStartingEventHandler>(
                                      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2DownloadStartingEventArgs* args) {
                                        return guarded([&] { return choose_download_target(args); });
                                      })
                                      .get(),
                                  &token);
    }
  }

  // Answers one request from the embedded assets. An address that gives no asset path keeps the
  // prepared not-found answer, and an exception while serving becomes a 500, so the page still
  // gets a response in both cases.
  HRESULT serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
    args->get_Request(request.put());
    CoTaskString uri;
    if (request) request->get_Uri(uri.put());
    const auto path = asset_path_of(uri.utf8());
    AssetResponse answer = AssetTable::not_found();
    // Caught here and not left to guarded(), which could only return an error code and not a
    // response for the page.
    try {
      if (path) answer = config_.assets.serve(*path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "host: %s\n", e.what());
      answer = {500, "text/plain", {}};
    }
    // SHCreateMemStream copies the bytes, so answer may go out of scope while the runtime is still
    // reading. The stream comes with a reference, which adopt takes over without adding another.
    ComPtr<IStream> body =
        ComPtr<IStream>::adopt(SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size())));
    ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
    const HRESULT hr =
        environment_->CreateWebResourceResponse(body.get(), answer.status, widen(reason_phrase(answer.status)).c_str(),
                                                widen(response_headers(answer.content_type)).c_str(), response.put());
    if (FAILED(hr)) return hr;
    return args->put_Response(response.get());
  }

  // Saves where the user picks, like the other platforms; cancelling cancels the download.
  HRESULT choose_download_target(wv2::ICoreWebView2DownloadStartingEventArgs* args) {
    CoTaskString suggested_path;
    args->get_ResultFilePath(suggested_path.put());
    // The dialog reads its suggestion from this buffer and writes the choice back into it, so it
    // has room for the longest path Windows allows.
    std::wstring file(32768, L'\0');
    const std::wstring suggested = widen(suggested_path.utf8());
    // Copying at most size - 1 characters leaves the last zero in place; a longer suggestion is
    // cut.
    suggested.copy(file.data(), file.size() - 1);
    const std::wstring title = L"Speichern unter";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window_;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    // OFN_NOCHANGEDIR restores the process's working directory, which browsing in the dialog would
    // otherwise change.
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // The result is false for an error in the dialog as well as for a cancel; either way the
    // download is dropped.
    if (!GetSaveFileNameW(&dialog)) {
      args->put_Cancel(TRUE);
      return S_OK;
    }
    args->put_ResultFilePath(file.c_str());
    // Marks the download as handled so that the runtime does not show its own download display.
    args->put_Handled(TRUE);
    return S_OK;
  }

  // The title follows the page (the UI puts the unread count there); empty falls back.
  void set_title(const std::string& page_title) {
    const std::string title = page_title.empty() ? std::string(config_.window.title) : page_title;
    SetWindowTextW(window_, widen(title).c_str());
  }

  void resize_view() {
    // WM_SIZE already arrives while the window is being created and sized, long before there is a
    // controller.
    if (!controller_) return;
    RECT bounds;
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_GETMINMAXINFO: {
        // The configured minimum describes the client area in logical pixels, whereas Windows
        // expects the outer size. It is worked out anew each time because the DPI changes with the
        // monitor.
        const SIZE minimum = outer_size(config_.window.min_width, config_.window.min_height, GetDpiForWindow(window_));
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = {minimum.cx, minimum.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        // Windows proposes a rectangle that suits the new DPI. Using it as given keeps the window
        // in place under the pointer while it is dragged between monitors. The resize leads to
        // WM_SIZE, which adjusts the view.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SIZE: resize_view(); return 0;
      case WM_MOVE:
        // The view does not notice moves of its parent; without this call its popups could open at
        // the old position.
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return 0;
      case WM_DESTROY:
        // The view is closed while its parent window still exists. Clearing window_ then makes
        // window_proc pass the remaining messages to the default handling, and the quit message
        // ends the loop in run(). The environment is kept until the destructor.
        if (controller_) controller_->Close();
        controller_ = {};
        view_ = {};
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
      default: return DefWindowProcW(window_, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the pointer given to CreateWindowExW. window_ is set here because
    // further messages arrive before that call returns, and handle() already uses it.
    if (message == WM_NCCREATE) {
      auto* self = static_cast<WinMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WinMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Covers both ends of the window's life: messages sent before WM_NCCREATE, when no object is
    // stored yet, and those after WM_DESTROY. hwnd is used because window_ is not valid then.
    if (self == nullptr || self->window_ == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
  }

  // The order of these first four members matters, since the constructor initializes them in this
  // order and device_secret_ is read from data_folder_.
  const AppConfig& config_;
  Runtime runtime_;
  std::wstring data_folder_;
  std::optional<std::string> device_secret_;
  HWND window_ = nullptr;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> view_;
  // Empty as long as nothing has failed; any other content makes run() throw once its loop has
  // ended.
  std::wstring failure_;
};

}  // namespace
}  // namespace win

std::unique_ptr<Window> create_main_window(const AppConfig& config) {
  // Checked before any window exists, so a build without the entry page stops with a clear message
  // and not with an empty window.
  if (config.assets.find(kEntryPath) == nullptr) {
    throw StartupError("the embedded user interface has no index.html");
  }
  return std::make_unique<win::WinMainWindow>(config);
}

void report_startup_failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  // Flushed first because MessageBoxW blocks until the user closes it.
  std::fflush(stderr);
  // The box has no owner, as a failure can come before there is a window or after it is gone;
  // MB_SETFOREGROUND asks for it to be shown in front all the same.
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(kAppIdentity.product_name).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace kz::host
