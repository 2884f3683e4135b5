#pragma once
// Finding the WebView2 runtime without Microsoft's static loader library: the redistributable
// WebView2Loader.dll beside the executable when present, else the installed evergreen runtime
// that Edge Update records in the registry.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "win/webview2.hpp"

namespace kz::host::win {

// Where Edge Update records the stable WebView2 runtime: value kRuntimeFolderValue holds the
// runtime's version folder.
inline constexpr std::wstring_view kRuntimeClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::wstring_view kRuntimeFolderValue = L"EBWebView";
inline constexpr std::wstring_view kLoaderFileName = L"WebView2Loader.dll";

// The runtime's client library inside a version folder.
std::wstring runtime_client_dll(std::wstring_view version_folder);

// The runtime folder recorded for the machine (32-bit registry view, where Edge Update writes),
// else for the user; nothing when neither is set.
std::optional<std::wstring> installed_runtime_folder();

class Runtime {
 public:
  enum class Source { kLoaderBesideExecutable, kInstalledRuntime };

  // Nothing when neither a loader nor an installed runtime can be loaded.
  static std::optional<Runtime> find(std::wstring_view executable_folder);

  HRESULT create_environment(const std::wstring& user_data_folder, wv2::ICoreWebView2EnvironmentOptions* options,
                             wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  Runtime(Source source, FARPROC entry) : source_(source), entry_(entry) {}

  Source source_;
  FARPROC entry_;  // in a library that stays loaded: the runtime's threads run its code until exit
};

}  // namespace kz::host::win
