/*
 * Finds a library that can create WebView2 environments, loads it and calls its entry point.
 * Runtime::find tries the loader beside the executable, then the folder named in the registry, and
 * stores the entry point together with its Source. create_environment relies on that pair to
 * choose the function type and arguments.
 */
#include "win/runtime.hpp"

#include <memory>
#include <type_traits>

namespace kz::host::win {
namespace {

struct ModuleFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

// Reads in two steps, size then text. A missing value, one of another type, an empty one, or one
// that grew between the two calls gives nothing. The view argument adds flags such as the 32-bit
// registry view.
std::optional<std::wstring> registry_string(HKEY root, std::wstring_view key, std::wstring_view value, REGSAM view) {
  const std::wstring key_text(key);
  const std::wstring value_text(value);
  DWORD bytes = 0;
  if (RegGetValueW(root, key_text.c_str(), value_text.c_str(), RRF_RT_REG_SZ | view, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Sizes are in bytes and include the terminator: the four characters of D:\r report 10 bytes, so
  // 5 units are reserved and the loop below trims them to 4.
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key_text.c_str(), value_text.c_str(), RRF_RT_REG_SZ | view, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call sets bytes to what it wrote, which can be less than first reported.
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

// The entry point of a library, which then stays loaded for the life of the process.
FARPROC load_entry(const std::wstring& path, const char* entry) {
  // The folder of the library joins the search path for its own dependencies.
  ModuleHandle module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) return nullptr;
  FARPROC function = GetProcAddress(module.get(), entry);
  // Giving up the handle keeps the library loaded and the pointer valid. When the entry is
  // missing, the handle's destructor unloads the library instead.
  if (function != nullptr) static_cast<void>(module.release());
  return function;
}

}  // namespace

std::wstring runtime_client_dll(std::wstring_view version_folder) {
  std::wstring path(version_folder);
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<std::wstring> installed_runtime_folder() {
  if (auto machine =
          registry_string(HKEY_LOCAL_MACHINE, kRuntimeClientStateKey, kRuntimeFolderValue, RRF_SUBKEY_WOW6432KEY)) {
    return machine;
  }
  return registry_string(HKEY_CURRENT_USER, kRuntimeClientStateKey, kRuntimeFolderValue, 0);
}

std::optional<Runtime> Runtime::find(std::wstring_view executable_folder) {
  std::wstring loader(executable_folder);
  if (!loader.empty() && loader.back() != L'\\') loader += L'\\';
  loader += kLoaderFileName;
  if (GetFileAttributesW(loader.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // A loader that is present but cannot be loaded, or lacks the entry, does not end the search;
    // the installed runtime is tried next.
    if (FARPROC entry = load_entry(loader, wv2::kLoaderEntry)) {
      return Runtime(Source::kLoaderBesideExecutable, entry);
    }
  }
  if (const auto folder = installed_runtime_folder()) {
    const std::wstring client = runtime_client_dll(*folder);
    if (FARPROC entry = load_entry(client, wv2::kRuntimeEntry)) {
      return Runtime(Source::kInstalledRuntime, entry);
    }
  }
  return std::nullopt;
}

HRESULT Runtime::create_environment(const std::wstring& user_data_folder, wv2::ICoreWebView2EnvironmentOptions* options,
                                    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  // The two entry points take different arguments, so a call through the wrong type would be
  // undefined behaviour. The null first argument lets the loader look for an installed runtime
  // itself.
  if (source_ == Source::kLoaderBesideExecutable) {
    auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(reinterpret_cast<void*>(entry_));
    return create(nullptr, user_data_folder.c_str(), options, handler);
  }
  auto create = reinterpret_cast<wv2::CreateEnvironmentInternalFn>(reinterpret_cast<void*>(entry_));
  return create(true, 0, user_data_folder.c_str(), options, handler);
}

}  // namespace kz::host::win
