#include <direct.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "base/gen_file.h"
#include "tools/host_files.h"

std::wstring WidePathFromArg(const char* arg) {
  std::wstring out;
  if (!arg) return out;
  const int n = MultiByteToWideChar(CP_ACP, 0, arg, -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, arg, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::FILE* OpenFileFromArg(const char* arg, const char* mode) {
  const std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(WidePathFromArg(arg).c_str(), wideMode.c_str());
}

bool PathExists(const char* path) {
  return GetFileAttributesW(WidePathFromArg(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t MakeFolder(const char* path) {
  const int r = _wmkdir(WidePathFromArg(path).c_str());
  return r == 0 || errno == EEXIST ? 0 : ErrnoToWin32(errno);
}
