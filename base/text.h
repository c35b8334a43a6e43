// Wide-string helpers shared by the launcher and the archive code.
//
// Portable (no Win32 calls), so the archive code and the tool use them on
// every platform. Strings are wchar_t (UTF-16 on Windows); arrays come from
// new (std::nothrow) and are released with delete[] by the caller.
//
//   JoinPath(D, N)    D empty -> copy of N; N absent/empty -> copy of D; a
//                     trailing quote of D is dropped, one backslash is added
//                     only where neither side has one, and a D that begins
//                     with a quote gets a closing quote. A name beginning with
//                     ':' (a stream) follows the directory directly. A D of
//                     just '"' counts as an empty quoted directory: "N".
//                     Null when memory runs out.
//   NarrowToWideN(s, n) at most n bytes, up to a zero byte: each becomes the
//                     code unit of the same value (ISO 8859-1); null when
//                     memory runs out.
//   DupWideString(s)  copy with terminator; null for a null s, or when memory
//                     runs out (the caller then reports ERROR_NOT_ENOUGH_MEMORY).
#ifndef ORVSFX_BASE_TEXT_H
#define ORVSFX_BASE_TEXT_H

#include <cstddef>

wchar_t* JoinPath(const wchar_t* dir, const wchar_t* name);
// Converts exactly `length` bytes, stopping early at a zero byte.
wchar_t* NarrowToWideN(const char* text, size_t length);
wchar_t* DupWideString(const wchar_t* text);

#endif  // ORVSFX_BASE_TEXT_H
