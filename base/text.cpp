#include "base/text.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

wchar_t* AllocWide(size_t count) {
  return new (std::nothrow) wchar_t[count];
}

wchar_t* CopyWide(const wchar_t* text, size_t length) {
  wchar_t* out = AllocWide(length + 1);
  if (!out) return nullptr;
  wmemcpy(out, text, length);
  out[length] = L'\0';
  return out;
}

}  // namespace

wchar_t* DupWideString(const wchar_t* text) {
  if (!text) return nullptr;
  return CopyWide(text, wcslen(text));
}

wchar_t* NarrowToWideN(const char* text, size_t length) {
  wchar_t* out = AllocWide(length + 1);
  if (!out) return nullptr;
  size_t i = 0;
  for (; i < length && text[i]; ++i)
    out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  out[i] = L'\0';
  return out;
}

wchar_t* JoinPath(const wchar_t* dir, const wchar_t* name) {
  const wchar_t* n = name ? name : L"";
  if (!dir || !*dir) return CopyWide(n, wcslen(n));
  size_t dlen = wcslen(dir);
  size_t nlen = wcslen(n);
  if (nlen == 0) return CopyWide(dir, dlen);

  const bool quoted = dir[0] == L'"';
  // A directory made only of a quote keeps it as its opening quote: an empty
  // directory in quotes, so the name goes inside them with no separator.
  size_t keep = dlen;
  if (dlen > 1 && dir[keep - 1] == L'"') --keep;
  const bool emptyQuoted = quoted && keep == 1;
  // A stream name (":name") follows the directory directly, without a separator.
  const bool stream = n[0] == L':';
  bool sep = !stream && !emptyQuoted && dir[keep - 1] != L'\\' && n[0] != L'\\';
  if (stream && !emptyQuoted && dir[keep - 1] == L'\\') --keep;

  size_t total = keep + (sep ? 1 : 0) + nlen + (quoted ? 1 : 0);
  wchar_t* out = AllocWide(total + 1);
  if (!out) return nullptr;
  wchar_t* p = out;
  wmemcpy(p, dir, keep);
  p += keep;
  if (sep) *p++ = L'\\';
  wmemcpy(p, n, nlen);
  p += nlen;
  if (quoted) *p++ = L'"';
  *p = L'\0';
  return out;
}
