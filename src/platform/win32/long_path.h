// Paths as the wide calls of Windows take them, so that a full path past MAX_PATH works.
#pragma once
#include <windows.h>

#include <string>

namespace tb::platform::win32 {

// The host's texts are in the ANSI code page, as the calls ending in A read them.
inline std::wstring fromAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return wide;
}

inline std::string toAnsi(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

// Past what a folder's path may have (room for a short file name in it), the \\?\ prefix lifts
// the limit. It goes on a full path only: with it the system resolves no relative name, no "."
// or "..", and no forward slash.
inline std::wstring widePath(const char* path) {
  constexpr size_t kShortEnough = 248;
  std::wstring wide = fromAnsi(path ? path : "");
  if (wide.size() < kShortEnough || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

inline std::wstring widePath(const std::string& path) {
  return widePath(path.c_str());
}

}  // namespace tb::platform::win32
