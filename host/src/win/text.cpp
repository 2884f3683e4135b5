/*
 * Converts between UTF-8 and UTF-16 and manages strings in COM task memory. widen and narrow call
 * the system converter twice, first for the size and then for the text.
 */
#include "win/text.hpp"

#include <objbase.h>
#include <windows.h>

#include <algorithm>

namespace kz::host::win {

std::wstring widen(std::string_view utf8) {
  // The converter treats a length of zero as an error, so empty text returns early.
  if (utf8.empty()) return {};
  // The explicit length means no terminator is needed or counted: the 4 bytes of "für" give a size
  // of 3.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// CoTaskMemFree accepts null, so an object that was never filled needs no check.
CoTaskString::~CoTaskString() { CoTaskMemFree(text_); }

std::string CoTaskString::utf8() const { return text_ == nullptr ? std::string() : narrow(text_); }

// One extra unit holds the terminator, which the view's length leaves out. Null means the
// allocation failed.
wchar_t* co_task_copy(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = L'\0';
  return copy;
}

}  // namespace kz::host::win
