// One owner for every kind of system resource the project holds: file
// descriptors, stdio streams, Win32 handles and memory (in the shape of WIL's
// unique_any, without its MSVC needs). The platform traits live in
// base/posix_handles.h and base/win_handles.h; this header is portable.
//
// CUnique<Traits> holds one value of Traits::Type and releases it with
// Traits::Close unless it equals Traits::Invalid(). Move-only. Releasing
// keeps errno, and whatever else Traits::Keep saves (Win32 traits keep the
// thread's last error), so a caller that fails, lets its holders go and then
// reads why it failed still sees its own reason.
//
//   CUnique<StdioFileTraits> f(std::fopen(path, "rb"));
//   if (!f) return FailErrno(...);         // errno as fopen left it
//   std::fread(buffer, 1, size, f.get());
#ifndef ORVSFX_BASE_UNIQUE_H
#define ORVSFX_BASE_UNIQUE_H

#include <cerrno>
#include <cstdio>
#include <type_traits>

// Restores errno when it goes out of scope.
class CKeepErrno {
 public:
  CKeepErrno() : error_(errno) {}
  ~CKeepErrno() { errno = error_; }
  CKeepErrno(const CKeepErrno&) = delete;
  CKeepErrno& operator=(const CKeepErrno&) = delete;

 private:
  int error_;
};

namespace unique_detail {

struct KeepNothing {};

// Traits::Keep when the traits name one, else nothing beyond errno.
template <typename Traits, typename = void>
struct KeepOf {
  using Type = KeepNothing;
};
template <typename Traits>
struct KeepOf<Traits, std::void_t<typename Traits::Keep>> {
  using Type = typename Traits::Keep;
};

}  // namespace unique_detail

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
      CKeepErrno keepErrno;
      typename unique_detail::KeepOf<Traits>::Type keep;
      (void)keep;
      Traits::Close(value_);
    }
    value_ = value;
  }

 private:
  Type value_;
};

// Arrays of the project's own, from new (std::nothrow) T[].
template <typename T>
struct ArrayTraits {
  using Type = T*;
  static Type Invalid() { return nullptr; }
  static void Close(Type p) { delete[] p; }
};

// stdio streams. A caller that must know whether the last write reached the
// file closes it itself: std::fclose(f.release()).
struct StdioFileTraits {
  using Type = std::FILE*;
  static Type Invalid() { return nullptr; }
  static void Close(Type f) { std::fclose(f); }
};

using CStdioFile = CUnique<StdioFileTraits>;

#endif  // ORVSFX_BASE_UNIQUE_H
