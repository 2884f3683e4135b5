#pragma once
// UTF-8 (the host's texts) to UTF-16 (Win32 and WebView2) and back.

#include <string>
#include <string_view>

namespace kz::host::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Owns a string the runtime allocated with CoTaskMemAlloc.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString();
  wchar_t** put() { return &text_; }
  std::string utf8() const;

 private:
  wchar_t* text_ = nullptr;
};

// A copy in CoTaskMemAlloc memory, as COM getters hand strings to the caller.
wchar_t* co_task_copy(std::wstring_view text);

}  // namespace kz::host::win
