#include "launcher/work_dir_name.h"

#include <cwchar>

#include "base/errors.h"

uint32_t FormatWorkDirName(const wchar_t* tempDir, uint32_t threadId, wchar_t* out, size_t capacity,
                           size_t* letterIndex) {
  const size_t dlen = wcslen(tempDir);
  const bool needSlash = dlen == 0 || tempDir[dlen - 1] != L'\\';
  const size_t plen = wcslen(kWorkDirPrefix);
  const size_t total = dlen + (needSlash ? 1 : 0) + plen + 6;
  if (capacity == 0) return orverr::kFilenameExcedRange;
  out[0] = L'\0';
  if (total + 1 > capacity) return orverr::kFilenameExcedRange;

  wchar_t* p = out;
  wmemcpy(p, tempDir, dlen);
  p += dlen;
  if (needSlash) *p++ = L'\\';
  wmemcpy(p, kWorkDirPrefix, plen);
  p += plen;
  *letterIndex = static_cast<size_t>(p - out);
  *p++ = L'a';
  uint32_t digits = threadId % 100000;
  for (int i = 4; i >= 0; --i) {
    p[i] = static_cast<wchar_t>(L'0' + digits % 10);
    digits /= 10;
  }
  p[5] = L'\0';
  return orverr::kSuccess;
}

bool IsWorkDirNameTaken(uint32_t error) {
  return error == orverr::kAlreadyExists || error == orverr::kFileExists ||
         error == orverr::kAccessDenied;
}

uint32_t NtPathOf(const wchar_t* fullPath, CWideString& out) {
  const wchar_t* rest = fullPath;
  const wchar_t* prefix = L"\\??\\";
  if (!wcsncmp(fullPath, L"\\\\?\\", 4) || !wcsncmp(fullPath, L"\\\\.\\", 4)) {
    rest = fullPath + 4;
  } else if (!wcsncmp(fullPath, L"\\\\", 2)) {
    prefix = L"\\??\\UNC\\";
    rest = fullPath + 2;
  }
  CWideString path;
  if (!path.Append(prefix) || !path.Append(rest)) return orverr::kNotEnoughMemory;
  out.Swap(path);
  return orverr::kSuccess;
}
