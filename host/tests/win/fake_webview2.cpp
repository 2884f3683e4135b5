// A stand-in WebView2 runtime for driving the Windows window under wine. Built as one DLL that
// exports both entry points the host can reach: copied as WebView2Loader.dll beside the
// executable, or as EBWebView\x64\EmbeddedBrowserWebView.dll of a folder registered the way
// Edge Update does.
//
// Once the host navigates, it plays a browser: it requests app-scheme documents through the
// host's resource handler and checks each answer (status, type, resource policy header, body),
// tries to leave the app origin, asks for permissions, changes the page title and tries to make
// the window smaller than its minimum, and starts a download. Each finding is one line "name: value" in the file named
// by KZ_FAKE_WEBVIEW2_REPORT, ended by "done: 1". Then it closes the window after
// KZ_FAKE_WEBVIEW2_CLOSE_MS (default 3000) milliseconds.

#include <windows.h>

#include <shlwapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "win/com.hpp"
#include "win/text.hpp"
#include "win/webview2.hpp"

namespace kz::host::win::fake {
namespace {

using namespace wv2;

// start and read_options fill these three strings before the host receives the environment; play
// copies them into the report near its end.
std::string g_entry_used;
std::string g_user_data_folder;
std::string g_scheme;
// Set when the host asks for a controller. It is global because the timer callbacks below are
// plain functions and cannot carry a captured value.
HWND g_parent = nullptr;

// The list is created on first use, so it does not depend on the order in which globals are
// initialised.
std::vector<std::string>& report_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Findings stay in memory in the order of the calls; nothing reaches the file before write_report.
// If the process dies earlier, the file lacks its "done" line.
void report(const std::string& name, const std::string& value) { report_lines().push_back(name + ": " + value); }

void write_report() {
  const char* path = std::getenv("KZ_FAKE_WEBVIEW2_REPORT");
  // Without the variable no file is written, but play still goes on and closes the window.
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& line : report_lines()) out << line << "\n";
  out << "done: 1\n";
}

// Fingerprint of a body for the report (the test computes the same over the bundle's file).
std::string fnv1a64(const std::string& bytes) {
  // FNV-1a: each byte is mixed in by XOR first and multiplied afterwards; the other order gives
  // different values. An empty body therefore reports the start value, cbf29ce484222325. The loop
  // reads unsigned char because a signed byte such as 0xff would be widened to 64 set bits and
  // change the result.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Sixteen hex digits, padded with zeros, and the closing null.
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The caller gets its own copy and frees it with CoTaskMemFree, as COM expects of returned
// strings. Later changes to the source, such as a new document title, do not reach copies already
// handed out.
HRESULT out_string(const std::wstring& text, LPWSTR* out) {
  *out = co_task_copy(text);
  return S_OK;
}

// Objects the fake hands out answer only IUnknown beyond their interface.
template <typename I>
using Object = ComObject<I, IID_IUnknown>;

// The interfaces are abstract, so each of their methods needs a body, and the order of the methods
// comes from the interface. A method defined this way fails with E_NOTIMPL; if the host starts to
// depend on one, give it a real body here. The variable arguments also allow an empty parameter
// list, as in Reload.
#define KZ_NOT_USED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// One request as the host's resource handler sees it: an address and the fixed method GET.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
  KZ_NOT_USED(put_Uri, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return out_string(L"GET", method); }

 private:
  std::wstring uri_;
};

// What the runtime would send to the page.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(ComPtr<IStream> content, int status, std::wstring reason, std::wstring headers)
      : content_(std::move(content)), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  // Copying the pointer adds a reference and detach passes that one to the caller, so the response
  // keeps its own. get_Request and get_CoreWebView2 below do the same. Detaching the member itself
  // would leave this object empty after the first call.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = ComPtr<IStream>(content_).detach();
    return S_OK;
  }
  KZ_NOT_USED(put_Content, IStream*)
  KZ_NOT_USED(get_Headers, ICoreWebView2HttpResponseHeaders**)
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  KZ_NOT_USED(put_StatusCode, int)
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return out_string(reason_, reason); }
  KZ_NOT_USED(put_ReasonPhrase, LPCWSTR)

  const std::wstring& headers() const { return headers_; }
  // Collects the whole stream in blocks of up to 64 KiB. A response without a stream gives an
  // empty string, which request then fingerprints like any other body.
  std::string body() const {
    std::string bytes;
    if (!content_) return bytes;
    LARGE_INTEGER start{};
    // The position may be at the end if the stream was filled by writing; without the seek the
    // body could come out short or empty.
    content_->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    // A stream may signal its end with a success code, so the loop also stops when no bytes were
    // read.
    ULONG read = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof(buffer), &read)) && read > 0) bytes.append(buffer, read);
    return bytes;
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// Carries one request to the host's handler and keeps the answer the handler puts into it. request
// creates a fresh object for each path, so an answer cannot carry over to the next one.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request_(make_com<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = ComPtr<ICoreWebView2WebResourceRequest>(request_).detach();
    return S_OK;
  }
  KZ_NOT_USED(get_Response, ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Takes a reference of its own, because the host may release its pointer before request reads
    // the answer.
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::retain(response);
    return S_OK;
  }
  // The cast holds because responses come from CreateWebResourceResponse of this file's
  // Environment, which makes Response objects. The result is null when the host put no answer.
  Response* response() const { return static_cast<Response*>(response_.get()); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// Presents one address to the host's navigation handler and records the verdict. No page is
// loaded; only the cancel flag counts.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = FALSE;  // never makes the host start a browser inside wine
    return S_OK;
  }
  KZ_NOT_USED(get_IsRedirected, BOOL*)
  KZ_NOT_USED(get_RequestHeaders, IUnknown**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  BOOL cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  // Starts as FALSE, so a host that does nothing is reported as "allowed".
  BOOL cancel_ = FALSE;
};

// A page's wish to open a new window, with a fixed web address. The flag starts as FALSE, so
// "handled" appears in the report only if the host claimed the request.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(L"https://example.org/info.html", uri); }
  KZ_NOT_USED(put_NewWindow, ICoreWebView2*)
  KZ_NOT_USED(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  KZ_NOT_USED(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = FALSE;
    return S_OK;
  }
  BOOL handled() const { return handled_; }

 private:
  BOOL handled_ = FALSE;
};

// One permission request, described by the asking address and the kind of permission.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(std::wstring uri, PermissionKind kind) : uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) override {
    *kind = kind_;
    return S_OK;
  }
  KZ_NOT_USED(get_IsUserInitiated, BOOL*)
  KZ_NOT_USED(get_State, PermissionState*)
  HRESULT STDMETHODCALLTYPE put_State(PermissionState state) override {
    state_ = state;
    return S_OK;
  }
  PermissionState state() const { return state_; }

 private:
  std::wstring uri_;
  PermissionKind kind_;
  // Starting from the default state lets play tell a host that made no decision from one that
  // allowed or denied.
  PermissionState state_ = kPermissionStateDefault;
};

// One download offered to the host, which can cancel it, move it to another path or claim it as
// handled.
class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  KZ_NOT_USED(get_DownloadOperation, IUnknown**)
  KZ_NOT_USED(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return out_string(path_, path); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    path_ = path;
    return S_OK;
  }
  KZ_NOT_USED(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  KZ_NOT_USED(GetDeferral, ICoreWebView2Deferral**)

  std::string outcome() const {
    // Cancelling wins over everything else. If the host keeps the proposed path and sets handled,
    // the text is that path followed by " (handled)"; if it cancels, path and flag do not show at
    // all.
    return cancel_ ? "cancelled" : narrow(path_) + (handled_ ? " (handled)" : " (runtime's own bar)");
  }

 private:
  // The path the runtime proposes; put_ResultFilePath replaces it.
  std::wstring path_ = L"C:\\users\\Public\\Downloads\\Kelvrane-Backup.json";
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

// Reports the switches the host sets and keeps no values. A switch the host leaves alone has no
// line in the report, which differs from "off".
class Settings final : public Object<ICoreWebView2Settings> {
 public:
  KZ_NOT_USED(get_IsScriptEnabled, BOOL*)
  KZ_NOT_USED(put_IsScriptEnabled, BOOL)
  KZ_NOT_USED(get_IsWebMessageEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return set("web-messages", value); }
  KZ_NOT_USED(get_AreDefaultScriptDialogsEnabled, BOOL*)
  KZ_NOT_USED(put_AreDefaultScriptDialogsEnabled, BOOL)
  KZ_NOT_USED(get_IsStatusBarEnabled, BOOL*)
  KZ_NOT_USED(put_IsStatusBarEnabled, BOOL)
  KZ_NOT_USED(get_AreDevToolsEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return set("devtools", value); }
  KZ_NOT_USED(get_AreDefaultContextMenusEnabled, BOOL*)
  KZ_NOT_USED(put_AreDefaultContextMenusEnabled, BOOL)
  KZ_NOT_USED(get_AreHostObjectsAllowed, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { return set("host-objects", value); }
  KZ_NOT_USED(get_IsZoomControlEnabled, BOOL*)
  KZ_NOT_USED(put_IsZoomControlEnabled, BOOL)
  KZ_NOT_USED(get_IsBuiltInErrorPageEnabled, BOOL*)
  KZ_NOT_USED(put_IsBuiltInErrorPageEnabled, BOOL)

 private:
  // Writes a line on each call, so a switch that is set twice appears twice.
  static HRESULT set(const char* name, BOOL value) {
    report(std::string("setting ") + name, value ? "on" : "off");
    return S_OK;
  }
};

// WebView points back to the environment, and the environment creates the view. The bodies of
// request and play therefore come after both classes.
class Environment;

// Answers ICoreWebView2_4 as well, for downloads.
class WebView final : public ComObject<ICoreWebView2_4, kIID_ICoreWebView2_4> {
 public:
  explicit WebView(Environment* env) : env_(env) {}

  // Each call makes a new object. That loses nothing, because Settings has no state, and detach
  // gives its only reference to the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = make_com<Settings>().detach();
    return S_OK;
  }
  KZ_NOT_USED(get_Source, LPWSTR*)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  KZ_NOT_USED(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken*) override {
    // One handler is kept per event, so a second registration replaces the first. The other add
    // methods below work the same way.
    navigation_ = ComPtr<ICoreWebView2NavigationStartingEventHandler>::retain(handler);
    return S_OK;
  }
  KZ_NOT_USED(remove_NavigationStarting, EventRegistrationToken)
  KZ_NOT_USED(add_ContentLoading, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_ContentLoading, EventRegistrationToken)
  KZ_NOT_USED(add_SourceChanged, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_SourceChanged, EventRegistrationToken)
  KZ_NOT_USED(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_HistoryChanged, EventRegistrationToken)
  KZ_NOT_USED(add_NavigationCompleted, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_NavigationCompleted, EventRegistrationToken)
  KZ_NOT_USED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
  KZ_NOT_USED(remove_FrameNavigationStarting, EventRegistrationToken)
  KZ_NOT_USED(add_FrameNavigationCompleted, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_FrameNavigationCompleted, EventRegistrationToken)
  KZ_NOT_USED(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_ScriptDialogOpening, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken*) override {
    permission_ = ComPtr<ICoreWebView2PermissionRequestedEventHandler>::retain(handler);
    return S_OK;
  }
  KZ_NOT_USED(remove_PermissionRequested, EventRegistrationToken)
  KZ_NOT_USED(add_ProcessFailed, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_ProcessFailed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    report("start script", narrow(script));
    // Set before the handler runs, since the host may continue its start-up from inside the
    // handler.
    scripts_added_ = true;
    // Completion is reported inside this call, not later from the message loop. Whatever the host
    // does in its handler has happened before this method returns.
    return handler->Invoke(S_OK, L"1");
  }
  KZ_NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  KZ_NOT_USED(ExecuteScript, LPCWSTR, IUnknown*)
  KZ_NOT_USED(CapturePreview, int, IStream*, IUnknown*)
  KZ_NOT_USED(Reload)
  KZ_NOT_USED(PostWebMessageAsJson, LPCWSTR)
  KZ_NOT_USED(PostWebMessageAsString, LPCWSTR)
  KZ_NOT_USED(add_WebMessageReceived, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_WebMessageReceived, EventRegistrationToken)
  KZ_NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  KZ_NOT_USED(get_BrowserProcessId, UINT32*)
  KZ_NOT_USED(get_CanGoBack, BOOL*)
  KZ_NOT_USED(get_CanGoForward, BOOL*)
  KZ_NOT_USED(GoBack)
  KZ_NOT_USED(GoForward)
  KZ_NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  KZ_NOT_USED(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken*) override {
    new_window_ = ComPtr<ICoreWebView2NewWindowRequestedEventHandler>::retain(handler);
    return S_OK;
  }
  KZ_NOT_USED(remove_NewWindowRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                     EventRegistrationToken*) override {
    // play raises this event itself, after changing the title that get_DocumentTitle returns.
    title_ = ComPtr<ICoreWebView2DocumentTitleChangedEventHandler>::retain(handler);
    return S_OK;
  }
  KZ_NOT_USED(remove_DocumentTitleChanged, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return out_string(document_title_, title); }
  KZ_NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  KZ_NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
  KZ_NOT_USED(OpenDevToolsWindow)
  KZ_NOT_USED(add_ContainsFullScreenElementChanged, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  KZ_NOT_USED(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken*) override {
    resource_ = ComPtr<ICoreWebView2WebResourceRequestedEventHandler>::retain(handler);
    return S_OK;
  }
  KZ_NOT_USED(remove_WebResourceRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) override {
    // The filter is only reported, not applied: request calls the resource handler for each path
    // it is given. A wrong filter therefore shows in this line of the report and not as a missing
    // answer.
    report("resource filter", narrow(uri) + (context == kWebResourceContextAll ? " (all)" : " (some)"));
    return S_OK;
  }
  KZ_NOT_USED(RemoveWebResourceRequestedFilter, LPCWSTR, WebResourceContext)
  KZ_NOT_USED(add_WindowCloseRequested, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_WindowCloseRequested, EventRegistrationToken)
  KZ_NOT_USED(add_WebResourceResponseReceived, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_WebResourceResponseReceived, EventRegistrationToken)
  KZ_NOT_USED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  KZ_NOT_USED(add_DOMContentLoaded, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_DOMContentLoaded, EventRegistrationToken)
  KZ_NOT_USED(get_CookieManager, IUnknown**)
  KZ_NOT_USED(get_Environment, ICoreWebView2Environment**)
  KZ_NOT_USED(TrySuspend, IUnknown*)
  KZ_NOT_USED(Resume)
  KZ_NOT_USED(get_IsSuspended, BOOL*)
  KZ_NOT_USED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, int)
  KZ_NOT_USED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  KZ_NOT_USED(add_FrameCreated, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_FrameCreated, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken*) override {
    download_ = ComPtr<ICoreWebView2DownloadStartingEventHandler>::retain(handler);
    return S_OK;
  }
  KZ_NOT_USED(remove_DownloadStarting, EventRegistrationToken)

  void play();

 private:
  // Asks the host for one path below the app origin and reports the answer and a fingerprint of
  // its body.
  void request(const std::string& path);

  // Not counted: the environment holds the controller and the controller holds this view, so a
  // counted pointer back would close a ring that never frees itself.
  Environment* env_;
  bool scripts_added_ = false;
  std::wstring document_title_;
  // play calls all six handlers, so the host has to register each of them before the page timer
  // fires.
  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  ComPtr<ICoreWebView2PermissionRequestedEventHandler> permission_;
  ComPtr<ICoreWebView2DocumentTitleChangedEventHandler> title_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  ComPtr<ICoreWebView2DownloadStartingEventHandler> download_;
};

// Owns the view and keeps the rectangle the host last gave it, which play compares with the
// window.
class Controller final : public Object<ICoreWebView2Controller> {
 public:
  explicit Controller(ComPtr<ICoreWebView2> view) : view_(std::move(view)) {}
  KZ_NOT_USED(get_IsVisible, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    report("visible", visible ? "yes" : "no");
    return S_OK;
  }
  KZ_NOT_USED(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    return S_OK;
  }
  KZ_NOT_USED(get_ZoomFactor, double*)
  KZ_NOT_USED(put_ZoomFactor, double)
  KZ_NOT_USED(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_ZoomFactorChanged, EventRegistrationToken)
  KZ_NOT_USED(SetBoundsAndZoomFactor, RECT, double)
  KZ_NOT_USED(MoveFocus, int)
  KZ_NOT_USED(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
  KZ_NOT_USED(add_GotFocus, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_GotFocus, EventRegistrationToken)
  KZ_NOT_USED(add_LostFocus, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_LostFocus, EventRegistrationToken)
  KZ_NOT_USED(add_AcceleratorKeyPressed, IUnknown*, EventRegistrationToken*)
  KZ_NOT_USED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  KZ_NOT_USED(get_ParentWindow, HWND*)
  KZ_NOT_USED(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = ComPtr<ICoreWebView2>(view_).detach();
    return S_OK;
  }
  const RECT& bounds() const { return bounds_; }

 private:
  ComPtr<ICoreWebView2> view_;
  // Stays empty until the host calls put_Bounds; the report then shows 0x0.
  RECT bounds_{};
  bool closed_ = false;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  // Creates the view and its controller and hands the controller over inside this call. The parent
  // window is remembered first, because the host may go straight on to Navigate from its handler.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    g_parent = parent;
    auto view = make_com<WebView>(this);
    view_ = view.get();
    controller_ = make_com<Controller>(ComPtr<ICoreWebView2>(view));
    // The pointer is lent: controller_ holds the reference, and a host that keeps the controller
    // must add its own.
    return handler->Invoke(S_OK, controller_.get());
  }
  // The stream is retained, so the host may release it right after the call. It may be null, which
  // leaves a response with an empty body. The new response goes to the caller with its only
  // reference.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = make_com<Response>(ComPtr<IStream>::retain(content), status, reason, headers).detach();
    return S_OK;
  }
  // Gives play access to the bounds, which the controller keeps and the view does not know.
  Controller* controller() const { return static_cast<Controller*>(controller_.get()); }

 private:
  WebView* view_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
};

void WebView::request(const std::string& path) {
  const auto args = make_com<ResourceArgs>(widen("kelvrane://app" + path));
  // The handler must have put its answer by the time Invoke returns, as it is read in the next
  // line.
  resource_->Invoke(this, args.get());
  Response* response = args->response();
  if (response == nullptr) {
    report("GET " + path, "no response");
    return;
  }
  int status = 0;
  response->get_StatusCode(&status);
  // Header lines are joined so that the finding stays on one line of the report. "A: 1", a line
  // break and "B: 2" become "A: 1| B: 2", since the carriage return turns into a bar and the line
  // feed into a space.
  std::string headers = narrow(response->headers());
  for (auto& c : headers) {
    if (c == '\r') c = '|';
    if (c == '\n') c = ' ';
  }
  report("GET " + path, std::to_string(status) + " " + headers);
  report("body " + path, fnv1a64(response->body()));
}

// Plays the whole session in one go and records each reaction of the host. The order matters at
// the end: the report is written before the timer that closes the window is set.
void WebView::play() {
  report("scripts before navigation", scripts_added_ ? "yes" : "no");
  // The first two paths both ask for the entry page, so their fingerprints can be compared; the
  // last one asks for a file that should not exist.
  for (const char* path : {"/index.html", "/", "/manifest.webmanifest", "/no-such-file.js"}) request(path);

  // One address of the app, one on the web and one on the local disk, so each kind of verdict is
  // exercised.
  for (const wchar_t* uri :
       {L"kelvrane://app/anleitung.html", L"https://example.org/", L"file:///C:/windows/win.ini"}) {
    const auto args = make_com<NavigationArgs>(uri);
    navigation_->Invoke(this, args.get());
    report("navigate " + narrow(uri), args->cancelled() ? "cancelled" : "allowed");
  }
  const auto popup = make_com<NewWindowArgs>();
  new_window_->Invoke(this, popup.get());
  report("new window handled by host", popup->handled() ? "yes" : "no");

  // The app asks for two different kinds and a foreign page for a third, so the report shows
  // whether both kind and origin count. The entries must all have the same pair type, or the list
  // would not compile.
  for (const auto& [uri, kind] : {std::pair{L"kelvrane://app/index.html", kPermissionCamera},
                                  std::pair{L"kelvrane://app/index.html", kPermissionGeolocation},
                                  std::pair{L"https://example.org/", kPermissionMicrophone}}) {
    const auto args = make_com<PermissionArgs>(uri, kind);
    permission_->Invoke(this, args.get());
    report("permission " + narrow(uri) + " " + std::to_string(kind), args->state() == kPermissionStateAllow ? "allow"
                                                                     : args->state() == kPermissionStateDeny
                                                                         ? "deny"
                                                                         : "default");
  }

  // The host asks where to save; the test answers the dialog (or cancels it).
  const auto download = make_com<DownloadArgs>();
  // The outcome is read as soon as Invoke returns, so the host has to settle path and flags within
  // its handler; GetDeferral is not available here.
  download_->Invoke(this, download.get());
  report("download", download->outcome());

  // The title changes before the event is raised, because the event carries no text and the host
  // has to fetch it with get_DocumentTitle.
  document_title_ = L"(2) Kelvrane Zire";
  title_->Invoke(this, nullptr);
  wchar_t title[256];
  // Reads the caption back from the real window, so the report shows what the host made of the
  // page's title.
  GetWindowTextW(g_parent, title, 256);
  report("window title", narrow(title));

  RECT client;
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  GetClientRect(g_parent, &client);
  report("client size", std::to_string(client.right) + "x" + std::to_string(client.bottom));
  // Reported next to the client size, so a view that does not fill the window shows up as two
  // different sizes.
  const RECT& bounds = static_cast<Environment*>(env_)->controller()->bounds();
  report("view bounds", std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
  // Asks for an outer size of 200x300; the flags keep position and stacking order, so the zeros
  // are ignored. The window's messages are handled before the call returns, and the next line
  // already reads the size the host allowed.
  SetWindowPos(g_parent, nullptr, 0, 0, 200, 300, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(g_parent, &client);
  report("client size after shrinking to 200x300", std::to_string(client.right) + "x" + std::to_string(client.bottom));
  // The sizes above depend on the scale of the screen; this value lets the reader of the report
  // work out what to expect.
  report("dpi", std::to_string(GetDpiForWindow(g_parent)));
  report("entry", g_entry_used);
  report("user data folder", g_user_data_folder);
  report("scheme", g_scheme);
  write_report();

  // Text that is not a number counts as 0, and Windows raises such a short delay to its own
  // minimum, so the window then closes almost at once.
  const char* close_ms = std::getenv("KZ_FAKE_WEBVIEW2_CLOSE_MS");
  // Without a window the id 0 is ignored and the system picks one, which the callback receives.
  // The callback runs only when the host's message loop dispatches the timer.
  SetTimer(nullptr, 0, close_ms != nullptr ? static_cast<UINT>(std::atoi(close_ms)) : 3000u,
           [](HWND, UINT, UINT_PTR id, DWORD) {
             // Timers repeat, so this one is stopped on its first run. The close message is
             // posted, and the host handles it like a user closing the window.
             KillTimer(nullptr, id);
             PostMessageW(g_parent, WM_CLOSE, 0, 0);
           });
}

// The view that play runs on, kept here for the timer callback in Navigate. It is not counted; the
// controller keeps the view alive.
WebView* g_view = nullptr;

HRESULT WebView::Navigate(LPCWSTR uri) {
  report("navigate", narrow(uri));
  g_view = this;
  // Like the real runtime, the page loads once the host's message loop runs.
  SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
    // Stopped before play starts: a save dialog opened during the download runs its own message
    // loop, and a live timer would fire again there and start a second run inside the first.
    KillTimer(nullptr, id);
    g_view->play();
  });
  return S_OK;
}

// Records the custom schemes the host registered. Null options, or options without the scheme
// interface, leave the text empty.
void read_options(IUnknown* options) {
  if (options == nullptr) return;
  ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
  options->QueryInterface(kIID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(schemes.put()));
  if (!schemes) return;
  // If the call below fails without writing its results, count stays 0 and list stays null, so the
  // loop is skipped and CoTaskMemFree does nothing.
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  schemes->GetCustomSchemeRegistrations(&count, &list);
  for (UINT32 i = 0; i < count; ++i) {
    // Each element arrives with a reference that now belongs to this code. adopt takes it over
    // without adding one, so it is released at the end of each round.
    const auto entry = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]);
    CoTaskString name;
    BOOL secure = FALSE;
    BOOL authority = FALSE;
    entry->get_SchemeName(name.put());
    entry->get_TreatAsSecure(&secure);
    entry->get_HasAuthorityComponent(&authority);
    // A scheme x with both flags set gives "x secure authority;". The semicolon separates several
    // schemes.
    g_scheme += name.utf8() + (secure ? " secure" : "") + (authority ? " authority" : "") + ";";
  }
  // Frees the array only; its elements were released in the loop.
  CoTaskMemFree(list);
}

// The common path of both exported functions: it notes how the host got here, then delivers the
// environment. The result of the host's handler becomes the result of the exported call.
HRESULT start(const char* entry, LPCWSTR user_data_folder, IUnknown* options,
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  g_entry_used = entry;
  // The folder may be null, and narrow is then not called; the report shows an empty value.
  g_user_data_folder = user_data_folder != nullptr ? narrow(user_data_folder) : "";
  read_options(options);
  // Static, so the environment outlives this call and the views can point to it without owning it.
  // A second start would receive the same object.
  static ComPtr<ICoreWebView2Environment> environment = make_com<Environment>();
  return handler->Invoke(S_OK, environment.get());
}

}  // namespace
}  // namespace kz::host::win::fake

// The entry the host reaches through the loader DLL. C linkage keeps the C++ name mangling away,
// so the function can be found by name. The first argument is not used.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR user_data_folder, kz::host::win::wv2::ICoreWebView2EnvironmentOptions* options,
    kz::host::win::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return kz::host::win::fake::start("loader", user_data_folder, options, handler);
}

// The entry inside the runtime's own DLL, for a host that finds the runtime without the loader.
// Only kind 0 is reported as "installed runtime", so a host that passes another value shows up in
// the "entry" line.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
    kz::host::win::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return kz::host::win::fake::start(runtime_kind == 0 ? "installed runtime" : "other runtime kind", user_data_folder,
                                    options, handler);
}
