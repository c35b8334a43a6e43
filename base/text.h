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
//   EncodeUtf8(s)     each code unit as the UTF-8 of that code point; a unit
//                     that is no scalar value (a surrogate, or above U+10FFFF)
//                     becomes U+FFFD. For the tool's output.
//   DecodeUtf8(s)     UTF-8 to code points, one per wchar_t; a byte that starts
//                     no complete sequence stands for itself, so every byte
//                     string gives some wide string (a path named by bytes
//                     that are not UTF-8 still names a file). For the tool's
//                     paths on hosts with 32-bit wchar_t.
#ifndef ORVSFX_BASE_TEXT_H
#define ORVSFX_BASE_TEXT_H

#include <cstddef>
#include <string>

wchar_t* JoinPath(const wchar_t* dir, const wchar_t* name);
// Converts exactly `length` bytes, stopping early at a zero byte.
wchar_t* NarrowToWideN(const char* text, size_t length);
wchar_t* DupWideString(const wchar_t* text);

// These two allocate with std::string and may throw std::bad_alloc; the stub
// does not use them (base/utf8.cpp, which its link leaves out).
std::string EncodeUtf8(const wchar_t* text);
std::wstring DecodeUtf8(const char* text);

#endif  // ORVSFX_BASE_TEXT_H
