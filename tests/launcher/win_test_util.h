// Helpers for the launcher's Win32 tests under Wine.
#ifndef ORVSFX_TESTS_LAUNCHER_WIN_TEST_UTIL_H
#define ORVSFX_TESTS_LAUNCHER_WIN_TEST_UTIL_H

#include <windows.h>

#include <cstdint>
#include <string>

// A fresh empty folder under the process's temporary folder, removed (with
// its content) when the object dies.
class CTestDir {
 public:
  CTestDir();
  ~CTestDir();
  CTestDir(const CTestDir&) = delete;
  CTestDir& operator=(const CTestDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Sets (or, with a null value, removes) an environment variable for the
// object's life, then restores the old value.
class CEnvOverride {
 public:
  CEnvOverride(const wchar_t* name, const wchar_t* value);
  ~CEnvOverride();
  CEnvOverride(const CEnvOverride&) = delete;
  CEnvOverride& operator=(const CEnvOverride&) = delete;

 private:
  std::wstring name_;
  std::wstring old_;
  bool had_;
};

// A wildcard removal of folders, for clearing what tests leave:
// RemoveDir(path, pattern, recurse)
//     For every folder matching path (wildcards allowed): deletes the
//     entries matching pattern inside (folders too when recurse is set;
//     otherwise they go to DeleteFileRetry, fail, and keep the folder
//     alive), then removes the folder. A link to a folder is removed as a
//     link and never entered. Returns 0 (also when nothing matches), or the
//     last nonzero error met.
uint32_t RemoveDir(const wchar_t* path, const wchar_t* pattern, bool recurse);

bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
void WriteText(const std::wstring& path, const std::string& text);
std::string ReadText(const std::wstring& path);
// A path the build gave as a Unix path, as Wine's programs see it (Z:\...).
std::wstring FromBuildPath(const char* unixPath);

#endif  // ORVSFX_TESTS_LAUNCHER_WIN_TEST_UTIL_H
