// Small owners for Win32 resources, so every path of the stub releases what
// it holds (in the shape of WIL's unique_any, without its MSVC needs).
//
// CUnique<Traits> holds one value of Traits::Type and releases it with
// Traits::Close unless it equals Traits::Invalid(). Move-only. Releasing keeps
// the thread's last error, so a caller that fails, lets its holders go and
// then reads GetLastError still sees why it failed.
#ifndef ORVSFX_BASE_WIN_HANDLES_H
#define ORVSFX_BASE_WIN_HANDLES_H

#include <windows.h>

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

template <typename Traits>
class CUnique {
 public:
  using Type = typename Traits::Type;

  CUnique() : value_(Traits::Invalid()) {}
  explicit CUnique(Type value) : value_(value) {}
  ~CUnique() { reset(); }
  CUnique(CUnique&& other) noexcept : value_(other.release()) {}
  CUnique& operator=(CUnique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  CUnique(const CUnique&) = delete;
  CUnique& operator=(const CUnique&) = delete;

  Type get() const { return value_; }
  bool valid() const { return value_ != Traits::Invalid(); }
  explicit operator bool() const { return valid(); }
  // For out-parameters: releases the current value first.
  Type* put() {
    reset();
    return &value_;
  }
  Type release() {
    Type v = value_;
    value_ = Traits::Invalid();
    return v;
  }
  void reset(Type value = Traits::Invalid()) {
    if (valid()) {
      CKeepLastError keep;
      Traits::Close(value_);
    }
    value_ = value;
  }

 private:
  Type value_;
};

struct HandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CloseHandle(h); }
};
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { FindClose(h); }
};
struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Close(Type m) { FreeLibrary(m); }
};
// SIDs made by AllocateAndInitializeSid.
struct SidTraits {
  using Type = PSID;
  static Type Invalid() { return nullptr; }
  static void Close(Type s) { FreeSid(s); }
};
// Security descriptors, ACLs and other memory the system hands out with LocalAlloc.
template <typename T>
struct LocalTraits {
  using Type = T;
  static Type Invalid() { return nullptr; }
  static void Close(Type p) { LocalFree(p); }
};
// Arrays of the project's own, from new (std::nothrow) T[].
template <typename T>
struct ArrayTraits {
  using Type = T*;
  static Type Invalid() { return nullptr; }
  static void Close(Type p) { delete[] p; }
};

using CHandle = CUnique<HandleTraits>;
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
