// Win32 traits for the owners of base/unique.h, so every path of the stub
// releases what it holds.
//
// Releasing keeps the thread's last error, so a caller that fails, lets its
// holders go and then reads GetLastError still sees why it failed.
#ifndef ORVSFX_BASE_WIN_HANDLES_H
#define ORVSFX_BASE_WIN_HANDLES_H

#include <windows.h>

#include "base/unique.h"

// Restores the thread's last error when it goes out of scope.
class CKeepLastError {
 public:
  CKeepLastError() : error_(GetLastError()) {}
  ~CKeepLastError() { SetLastError(error_); }
  CKeepLastError(const CKeepLastError&) = delete;
  CKeepLastError& operator=(const CKeepLastError&) = delete;

 private:
  DWORD error_;
};

// Win32 traits keep the thread's last error as well as errno when they close.
struct WinTraits {
  using Keep = CKeepLastError;
};

struct HandleTraits : WinTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CloseHandle(h); }
};
// Files from CreateFileW, which fails with INVALID_HANDLE_VALUE rather than null.
struct FileHandleTraits : WinTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { CloseHandle(h); }
};
struct FindHandleTraits : WinTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { FindClose(h); }
};
struct ModuleTraits : WinTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Close(Type m) { FreeLibrary(m); }
};
// SIDs made by AllocateAndInitializeSid.
struct SidTraits : WinTraits {
  using Type = PSID;
  static Type Invalid() { return nullptr; }
  static void Close(Type s) { FreeSid(s); }
};
// Security descriptors, ACLs and other memory the system hands out with LocalAlloc.
template <typename T>
struct LocalTraits : WinTraits {
  using Type = T;
  static Type Invalid() { return nullptr; }
  static void Close(Type p) { LocalFree(p); }
};

using CHandle = CUnique<HandleTraits>;
using CFileHandle = CUnique<FileHandleTraits>;
using CFindHandle = CUnique<FindHandleTraits>;
using CModule = CUnique<ModuleTraits>;
using CSid = CUnique<SidTraits>;
template <typename T>
using CLocal = CUnique<LocalTraits<T>>;
using CWideArray = CUnique<ArrayTraits<wchar_t>>;

// A function looked up at run time by name, typed by the caller; null when
// the module lacks it. (The detour through void (*)() tells the compiler the
// cast between function types is meant.)
template <typename Fn>
Fn LookUpFunction(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// GetLastError() after a failed call, or `fallback` when a call failed
// without setting one, so a failure never reads as success.
inline DWORD LastErrorOr(DWORD fallback) {
  DWORD e = GetLastError();
  return e ? e : fallback;
}

#endif  // ORVSFX_BASE_WIN_HANDLES_H
