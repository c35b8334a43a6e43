// UTF-8 from UTF-16 for the test programs' reports, which the test scripts
// read as text on Linux.
#ifndef ORVSFX_TESTS_PROGRAMS_UTF8_H
#define ORVSFX_TESTS_PROGRAMS_UTF8_H

#include <windows.h>

#include <string>

inline std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

#endif  // ORVSFX_TESTS_PROGRAMS_UTF8_H
