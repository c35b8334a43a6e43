#include "win_test_util.h"

#include <cstdio>
#include <cwchar>
#include <new>

#include "base/errors.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "launcher/work_dir.h"

namespace {

std::wstring TempFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  std::wstring s(buf, n);
  if (!s.empty() && s.back() == L'\\') s.pop_back();
  return s;
}

bool IsDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool IsLink(const WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsDir(const WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// text up to and including its last backslash, followed by name.
wchar_t* ReplaceLastName(const wchar_t* text, const wchar_t* name) {
  const wchar_t* slash = wcsrchr(text, L'\\');
  size_t keep = slash ? static_cast<size_t>(slash - text) + 1 : 0;
  size_t nlen = wcslen(name);
  wchar_t* out = new (std::nothrow) wchar_t[keep + nlen + 1];
  if (!out) return nullptr;
  wmemcpy(out, text, keep);
  wmemcpy(out + keep, name, nlen + 1);
  return out;
}

// Empties and removes one folder that RemoveDir found.
uint32_t RemoveOneDir(const wchar_t* dir, const wchar_t* pattern, bool recurse) {
  CWideArray search(JoinPath(dir, pattern));
  if (!search) return orverr::kNotEnoughMemory;
  uint32_t result = 0;
  WIN32_FIND_DATAW fd;
  CFindHandle find(FindFirstFileW(search.get(), &fd));
  if (find) {
    do {
      if (IsDots(fd.cFileName)) continue;
      CWideArray entry(ReplaceLastName(search.get(), fd.cFileName));
      if (!entry) {
        result = orverr::kNotEnoughMemory;
        continue;
      }
      if (recurse && IsDir(fd) && IsLink(fd)) {
        if (!RemoveDirectoryW(entry.get())) result = LastErrorOr(orverr::kAccessDenied);
      } else if (recurse && IsDir(fd)) {
        uint32_t r = RemoveDir(entry.get(), pattern, recurse);
        if (r) result = r;
      } else {
        DeleteFileRetry(entry.get());
      }
    } while (FindNextFileW(find.get(), &fd));
    find.reset();
  }
  if (!RemoveDirectoryW(dir)) {
    DWORD e = GetLastError();
    if (e) result = e;
  }
  return result;
}

}  // namespace

uint32_t RemoveDir(const wchar_t* path, const wchar_t* pattern, bool recurse) {
  WIN32_FIND_DATAW fd;
  CFindHandle first(FindFirstFileW(path, &fd));
  if (!first) return orverr::kSuccess;
  uint32_t result = 0;
  do {
    if (!IsDir(fd)) continue;
    CWideArray dir(ReplaceLastName(path, fd.cFileName));
    uint32_t r = dir ? RemoveOneDir(dir.get(), pattern, recurse) : orverr::kNotEnoughMemory;
    if (r) result = r;
  } while (FindNextFileW(first.get(), &fd));
  return result;
}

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
