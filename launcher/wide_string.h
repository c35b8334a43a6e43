// A growable wide string for texts of unknown length (command lines).
//
// No exceptions: memory comes from new (std::nothrow), and every operation
// that may grow the text answers true, or false when memory runs out (the
// text is then unchanged). The text is always zero-terminated; c_str() of an
// empty string is "" (never null).
#ifndef ORVSFX_LAUNCHER_WIDE_STRING_H
#define ORVSFX_LAUNCHER_WIDE_STRING_H

#include <cstddef>

class CWideString {
 public:
  CWideString() = default;
  ~CWideString();
  CWideString(const CWideString&) = delete;
  CWideString& operator=(const CWideString&) = delete;

  // The text appended must not lie inside this string's own buffer.
  bool Append(const wchar_t* text, size_t count);
  bool Append(const wchar_t* text);  // a null text appends nothing
  void Swap(CWideString& other);     // exchanges the two texts

  const wchar_t* c_str() const { return data_ ? data_ : L""; }
  size_t length() const { return length_; }

 private:
  bool Reserve(size_t count);

  wchar_t* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;  // characters, terminator included
};

#endif  // ORVSFX_LAUNCHER_WIDE_STRING_H
