#include "launcher/wide_string.h"

#include <cwchar>
#include <new>

CWideString::~CWideString() {
  delete[] data_;
}

bool CWideString::Reserve(size_t count) {
  if (count + 1 <= capacity_) return true;
  size_t grown = capacity_ < 64 ? 64 : capacity_;
  while (grown < count + 1) grown *= 2;
  wchar_t* bigger = new (std::nothrow) wchar_t[grown];
  if (!bigger) return false;
  wmemcpy(bigger, c_str(), length_ + 1);
  delete[] data_;
  data_ = bigger;
  capacity_ = grown;
  return true;
}

bool CWideString::Append(const wchar_t* text, size_t count) {
  if (count == 0) return true;
  if (length_ + count < length_ || !Reserve(length_ + count)) return false;
  wmemmove(data_ + length_, text, count);
  length_ += count;
  data_[length_] = L'\0';
  return true;
}

bool CWideString::Append(const wchar_t* text) {
  return text ? Append(text, wcslen(text)) : true;
}

void CWideString::Swap(CWideString& other) {
  wchar_t* d = data_;
  size_t l = length_, c = capacity_;
  data_ = other.data_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  other.data_ = d;
  other.length_ = l;
  other.capacity_ = c;
}
