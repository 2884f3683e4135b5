// Compares our WebView2 declarations (host/src/win/webview2.hpp) with Microsoft's official
// header. Run on a Windows machine with the WebView2 SDK (NuGet package Microsoft.Web.WebView2,
// 1.0.1587 or newer) from a "x64 Native Tools" prompt:
//
//   cl /std:c++20 /EHsc /I <sdk>\build\native\include /I host\src host\tests\win\webview2_abi_check.cpp
//   webview2_abi_check.exe
//
// For every method the host calls or implements it checks that both declarations use the same
// vtable slot, and that every IID we declare equals the official one. It prints each mismatch
// and exits non-zero when there is any.

#include <windows.h>

#include <WebView2.h>

#include <array>
#include <cstdio>
#include <utility>

#include "win/webview2.hpp"

// On x64 there is one calling convention and the caller owns the stack, so slot<N>, which declares
// a single parameter, can be entered through a signature with more. Under 32-bit stdcall the
// callee pops its arguments, and the first probed method with another argument list would
// unbalance the stack.
static_assert(sizeof(void*) == 8, "the slot probe relies on the x64 calling convention");

namespace {

namespace ours = kz::host::win::wv2;

// Raised by both expect functions and read at the end of main. A mismatch does not stop the run,
// so one run lists them all.
int failures = 0;

// An object whose every vtable slot returns its own index, whatever the arguments (the x64
// caller cleans up, so any signature may call it).
template <int N>
HRESULT STDMETHODCALLTYPE slot(void*) {
  // No argument is read, which is why the calls below can pass nullptr for out parameters and
  // interfaces. The index travels back as the HRESULT.
  return N;
}

// Expands the sequence 0, 1, 2 ... so that entry N of the array holds the address of slot<N>.
template <int... N>
constexpr auto make_table(std::integer_sequence<int, N...>) {
  // A function pointer needs reinterpret_cast to become void*, and that cast is not allowed in a
  // constant expression, so the table below is const and not constexpr.
  return std::array<void*, sizeof...(N)>{reinterpret_cast<void*>(&slot<N>)...};
}

// 120 entries cover indices 0 to 119. A probed method beyond that would read past the array, so
// raise the number if a longer interface is added. The table must also stay above probe, whose
// initializer takes its address.
const auto kTable = make_table(std::make_integer_sequence<int, 120>{});
// Has the memory layout of a COM object: the first eight bytes point to a table of functions. It
// must have no virtual functions and no member before vtable, or that pointer would move away from
// offset 0.
struct Probe {
  const void* const* vtable = kTable.data();
} probe;

// No T is ever constructed. A virtual call through the result loads the pointer at offset 0 and
// jumps to the entry that T's declaration assigns to the method. If the method is the first one
// after the three of IUnknown, the call lands in slot<3> and returns 3.
template <typename T>
T* as() {
  return reinterpret_cast<T*>(&probe);
}

// Both values come from the same probe, so they are equal exactly when both declarations put the
// method at the same position. If ours left out one earlier method, it would give 5 where the
// official one gives 6. Parameter types are not compared.
void expect_same(const char* what, HRESULT our_slot, HRESULT their_slot) {
  if (our_slot != their_slot) {
    std::printf("MISMATCH %s: our slot %ld, official slot %ld\n", what, our_slot, their_slot);
    ++failures;
  }
}

// IsEqualIID compares all 16 bytes.
void expect_iid(const char* what, const IID& our_iid, const IID& their_iid) {
  if (!IsEqualIID(our_iid, their_iid)) {
    std::printf("MISMATCH IID of %s\n", what);
    ++failures;
  }
}

// The arguments are pasted into both calls, so they must convert to the parameter types of both
// declarations, as nullptr, 0, FALSE and S_OK do. Where each side needs an argument of its own
// type, expect_same is called directly.
#define SLOT(iface, method, ...) \
  expect_same(#iface "::" #method, as<ours::iface>()->method(__VA_ARGS__), as<::iface>()->method(__VA_ARGS__))
// Pastes the interface name onto kIID_ to find our constant; __uuidof reads the official value
// from the attribute on Microsoft's declaration.
#define IID_OF(iface) expect_iid(#iface, ours::kIID_##iface, __uuidof(::iface))

}  // namespace

int main() {
  const RECT rect{};
  // The two token types are unrelated to the compiler, so each declaration needs a pointer to its
  // own. The probe never writes to them.
  ours::EventRegistrationToken our_token{};
  ::EventRegistrationToken their_token{};

  // QueryInterface picks an interface by its IID alone, so a wrong digit would compile and only
  // show at run time as E_NOINTERFACE.
  IID_OF(ICoreWebView2);
  IID_OF(ICoreWebView2_4);
  IID_OF(ICoreWebView2Controller);
  IID_OF(ICoreWebView2Environment);
  IID_OF(ICoreWebView2EnvironmentOptions);
  IID_OF(ICoreWebView2EnvironmentOptions4);
  IID_OF(ICoreWebView2CustomSchemeRegistration);
  IID_OF(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
  IID_OF(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
  IID_OF(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
  IID_OF(ICoreWebView2WebResourceRequestedEventHandler);
  IID_OF(ICoreWebView2NavigationStartingEventHandler);
  IID_OF(ICoreWebView2NewWindowRequestedEventHandler);
  IID_OF(ICoreWebView2PermissionRequestedEventHandler);
  IID_OF(ICoreWebView2DocumentTitleChangedEventHandler);
  IID_OF(ICoreWebView2DownloadStartingEventHandler);

  // The calls create nothing: each one just runs a slot function and returns its index.
  SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, nullptr, nullptr);
  SLOT(ICoreWebView2Environment, CreateWebResourceResponse, nullptr, 0, nullptr, nullptr, nullptr);

  SLOT(ICoreWebView2Controller, put_IsVisible, FALSE);
  SLOT(ICoreWebView2Controller, put_Bounds, rect);
  SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged);
  SLOT(ICoreWebView2Controller, Close);
  SLOT(ICoreWebView2Controller, get_CoreWebView2, nullptr);

  SLOT(ICoreWebView2, get_Settings, nullptr);
  SLOT(ICoreWebView2, Navigate, nullptr);
  // Written out because the second argument differs in type between the two declarations; the same
  // goes for the other add_ methods.
  expect_same("ICoreWebView2::add_NavigationStarting",
              as<ours::ICoreWebView2>()->add_NavigationStarting(nullptr, &our_token),
              as<::ICoreWebView2>()->add_NavigationStarting(nullptr, &their_token));
  expect_same("ICoreWebView2::add_PermissionRequested",
              as<ours::ICoreWebView2>()->add_PermissionRequested(nullptr, &our_token),
              as<::ICoreWebView2>()->add_PermissionRequested(nullptr, &their_token));
  SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, nullptr, nullptr);
  expect_same("ICoreWebView2::add_NewWindowRequested",
              as<ours::ICoreWebView2>()->add_NewWindowRequested(nullptr, &our_token),
              as<::ICoreWebView2>()->add_NewWindowRequested(nullptr, &their_token));
  expect_same("ICoreWebView2::add_DocumentTitleChanged",
              as<ours::ICoreWebView2>()->add_DocumentTitleChanged(nullptr, &our_token),
              as<::ICoreWebView2>()->add_DocumentTitleChanged(nullptr, &their_token));
  SLOT(ICoreWebView2, get_DocumentTitle, nullptr);
  expect_same("ICoreWebView2::add_WebResourceRequested",
              as<ours::ICoreWebView2>()->add_WebResourceRequested(nullptr, &our_token),
              as<::ICoreWebView2>()->add_WebResourceRequested(nullptr, &their_token));
  // The enum constants are there to give each call an argument of its own type. Their numeric
  // values are not compared.
  expect_same("ICoreWebView2::AddWebResourceRequestedFilter",
              as<ours::ICoreWebView2>()->AddWebResourceRequestedFilter(nullptr, ours::kWebResourceContextAll),
              as<::ICoreWebView2>()->AddWebResourceRequestedFilter(nullptr, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
  // The official interface inherits from the earlier ICoreWebView2 versions, so this index counts
  // every inherited method. A method missing from a base declaration shifts it even when
  // ICoreWebView2_4 itself is right.
  expect_same("ICoreWebView2_4::add_DownloadStarting",
              as<ours::ICoreWebView2_4>()->add_DownloadStarting(nullptr, &our_token),
              as<::ICoreWebView2_4>()->add_DownloadStarting(nullptr, &their_token));

  SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, FALSE);
  SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, FALSE);
  SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, FALSE);
  SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, FALSE);

  SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, nullptr);
  SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, nullptr);
  SLOT(ICoreWebView2WebResourceRequest, get_Uri, nullptr);
  SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, nullptr);
  SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, nullptr);
  SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, FALSE);
  SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, nullptr);
  SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, FALSE);
  SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, nullptr);
  SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri, nullptr);
  expect_same("ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind",
              as<ours::ICoreWebView2PermissionRequestedEventArgs>()->get_PermissionKind(nullptr),
              as<::ICoreWebView2PermissionRequestedEventArgs>()->get_PermissionKind(nullptr));
  // Each side has its own enum type for the state, so one shared argument would not compile for
  // both.
  expect_same("ICoreWebView2PermissionRequestedEventArgs::put_State",
              as<ours::ICoreWebView2PermissionRequestedEventArgs>()->put_State(ours::kPermissionStateAllow),
              as<::ICoreWebView2PermissionRequestedEventArgs>()->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW));
  SLOT(ICoreWebView2DownloadStartingEventArgs, put_Cancel, FALSE);
  SLOT(ICoreWebView2DownloadStartingEventArgs, get_ResultFilePath, nullptr);
  SLOT(ICoreWebView2DownloadStartingEventArgs, put_ResultFilePath, nullptr);
  SLOT(ICoreWebView2DownloadStartingEventArgs, put_Handled, FALSE);

  // Interfaces we implement: the runtime calls these slots.
  SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, nullptr);
  SLOT(ICoreWebView2EnvironmentOptions, get_Language, nullptr);
  SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, nullptr);
  SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, nullptr);
  SLOT(ICoreWebView2EnvironmentOptions4, GetCustomSchemeRegistrations, nullptr, nullptr);
  SLOT(ICoreWebView2EnvironmentOptions4, SetCustomSchemeRegistrations, 0, nullptr);
  SLOT(ICoreWebView2CustomSchemeRegistration, get_SchemeName, nullptr);
  SLOT(ICoreWebView2CustomSchemeRegistration, get_TreatAsSecure, nullptr);
  SLOT(ICoreWebView2CustomSchemeRegistration, GetAllowedOrigins, nullptr, nullptr);
  SLOT(ICoreWebView2CustomSchemeRegistration, get_HasAuthorityComponent, nullptr);
  // Invoke follows QueryInterface, AddRef and Release, which hold slots 0 to 2, so 3 is expected.
  // The completed handlers take an HRESULT first, hence S_OK; the event handlers below take two
  // pointers.
  SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, S_OK, nullptr);
  SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, S_OK, nullptr);
  SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, S_OK, nullptr);
  SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, nullptr, nullptr);
  SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, nullptr, nullptr);
  SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, nullptr, nullptr);
  SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke, nullptr, nullptr);
  SLOT(ICoreWebView2DocumentTitleChangedEventHandler, Invoke, nullptr, nullptr);
  SLOT(ICoreWebView2DownloadStartingEventHandler, Invoke, nullptr, nullptr);

  // With no failures the chosen format has no %d, and printf evaluates and ignores the surplus
  // argument.
  std::printf(failures == 0 ? "all declarations match the official header\n" : "%d mismatches\n", failures);
  return failures == 0 ? 0 : 1;
}
