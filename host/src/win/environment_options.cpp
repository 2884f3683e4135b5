/*
 * Hands the WebView2 runtime its fixed settings through COM objects. EnvironmentOptions offers two
 * interfaces on one object with one reference count, and creates a SchemeRegistration when asked
 * for the custom schemes. Strings and arrays go out in COM task memory that the caller frees, and
 * the setters answer E_NOTIMPL, so the settings cannot change once the object exists.
 */
#include "win/environment_options.hpp"

#include <string>

#include "app_origin.hpp"
#include "win/text.hpp"

namespace kz::host::win {
namespace {

// Shared by the string getters. A failed allocation leaves null in the caller's pointer and is
// reported as E_OUTOFMEMORY.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = co_task_copy(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Describes the one custom scheme: secure, with an authority part, and usable from the app origin.
class SchemeRegistration final
    : public ComObject<wv2::ICoreWebView2CustomSchemeRegistration, wv2::kIID_ICoreWebView2CustomSchemeRegistration> {
 public:
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(scheme_, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override { return put_bool(TRUE, secure); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // The array and the string in it are two separate allocations, both the caller's to free. The
  // result is a count of 1 with the app origin as entry 0, the origin whose pages may request the
  // scheme.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (*origins == nullptr) return E_OUTOFMEMORY;
    *count = 1;
    return copy_out(origin_, *origins);
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override { return put_bool(TRUE, has); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  static HRESULT put_bool(BOOL value, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }

  // Both texts are widened once per object; the getters then only copy them.
  const std::wstring scheme_ = widen(kAppScheme);
  const std::wstring origin_ = widen(kAppOrigin);
};

// Answers both option interfaces; the runtime only reads them.
class EnvironmentOptions final
    : public ComObject<wv2::ICoreWebView2EnvironmentOptions, wv2::kIID_ICoreWebView2EnvironmentOptions>,
      public wv2::ICoreWebView2EnvironmentOptions4 {
  using Base = ComObject<wv2::ICoreWebView2EnvironmentOptions, wv2::kIID_ICoreWebView2EnvironmentOptions>;

 public:
  // Base knows only IUnknown and the first options interface, so the second is answered here. The
  // cast is needed because the second base sits at another address with its own method table.
  // IUnknown still goes to Base, so it yields the same pointer whichever interface the caller asks
  // through, as COM identity requires. A null out pointer also goes there and gets E_POINTER.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr || !IsEqualIID(riid, wv2::kIID_ICoreWebView2EnvironmentOptions4)) {
      return Base::QueryInterface(riid, out);
    }
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions4*>(this);
    AddRef();
    return S_OK;
  }
  // Both bases declare the counting methods. These overrides serve both, so a reference taken
  // through one interface may be released through the other.
  ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy_out(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  // Covers the browser's own UI, such as context menus, and the language the page's requests
  // prefer.
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"de-DE", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(kTargetBrowserVersion, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

  // Each call builds a new registration and keeps no pointer to it. detach passes its first
  // reference to the caller, who must release it and free the array; without detach the object
  // would be destroyed at the end of the statement.
  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, wv2::ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    using Entry = wv2::ICoreWebView2CustomSchemeRegistration*;
    *registrations = static_cast<Entry*>(CoTaskMemAlloc(sizeof(Entry)));
    if (*registrations == nullptr) return E_OUTOFMEMORY;
    (*registrations)[0] = make_com<SchemeRegistration>().detach();
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                         wv2::ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }
};

}  // namespace

ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options() { return make_com<EnvironmentOptions>(); }

}  // namespace kz::host::win
