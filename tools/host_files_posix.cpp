#include <sys/stat.h>

#include <cerrno>

#include "base/gen_file.h"
#include "base/text.h"
#include "tools/host_files.h"

std::wstring WidePathFromArg(const char* arg) {
  return DecodeUtf8(arg);
}

std::FILE* OpenFileFromArg(const char* arg, const char* mode) {
  return std::fopen(arg, mode);
}

bool PathExists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

uint32_t MakeFolder(const char* path) {
  const int r = mkdir(path, 0777);
  return r == 0 || errno == EEXIST ? 0 : ErrnoToWin32(errno);
}
