#include "win_test_util.h"

#include <cstdio>

#include "launcher/work_dir.h"

namespace {

std::wstring TempFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  std::wstring s(buf, n);
  if (!s.empty() && s.back() == L'\\') s.pop_back();
  return s;
}

}  // namespace

CTestDir::CTestDir() {
  static unsigned counter = 0;
  const std::wstring base =
      TempFolder() + L"\\orvsfx-launcher-test-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  do {
    path_ = base + std::to_wstring(++counter);
  } while (!CreateDirectoryW(path_.c_str(), nullptr));
}

CTestDir::~CTestDir() {
  RemoveTree(path_.c_str());
}

CEnvOverride::CEnvOverride(const wchar_t* name, const wchar_t* value) : name_(name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  had_ = n > 0 && n < 32768;
  if (had_) old_.assign(buf, n);
  SetEnvironmentVariableW(name, value);
}

CEnvOverride::~CEnvOverride() {
  SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteText(const std::wstring& path, const std::string& text) {
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

std::string ReadText(const std::wstring& path) {
  std::string out;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

std::wstring FromBuildPath(const char* unixPath) {
  std::wstring out = L"Z:";
  for (const char* p = unixPath; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return out;
}
