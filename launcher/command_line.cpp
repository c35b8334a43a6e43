#include "launcher/command_line.h"

#include <cwchar>

#include "base/errors.h"

namespace {

// One pass: copies text into a new string with every placeholder replaced.
uint32_t ReplaceAll(CWideString& text, const wchar_t* placeholder, const wchar_t* value) {
  const size_t plen = wcslen(placeholder);
  const wchar_t* rest = text.c_str();
  const wchar_t* hit = wcsstr(rest, placeholder);
  if (!hit) return orverr::kSuccess;
  CWideString out;
  for (; hit; hit = wcsstr(rest, placeholder)) {
    if (!out.Append(rest, static_cast<size_t>(hit - rest)) || !out.Append(value)) {
      return orverr::kNotEnoughMemory;
    }
    rest = hit + plen;
  }
  if (!out.Append(rest)) return orverr::kNotEnoughMemory;
  text.Swap(out);
  return orverr::kSuccess;
}

}  // namespace

uint32_t ReplacePlaceholder(CWideString& text, const wchar_t* placeholder, const wchar_t* value) {
  if (!placeholder || !value || !*placeholder) return orverr::kSuccess;
  // Replacing a placeholder by itself would otherwise undo and redo forever.
  if (!wcscmp(placeholder, value)) return orverr::kSuccess;
  if (wcsstr(value, placeholder) && wcsstr(text.c_str(), value)) {
    // value contains placeholder and differs from it, so placeholder cannot
    // contain value: this call does not come back here.
    uint32_t err = ReplacePlaceholder(text, value, placeholder);
    if (err) return err;
  }
  return ReplaceAll(text, placeholder, value);
}

uint32_t BuildSetupCommandLine(const wchar_t* tmpl, const wchar_t* srcPath, const wchar_t* tmpPath,
                               const wchar_t* cmdLine, CWideString& out) {
  CWideString line;
  if (!line.Append(tmpl) || !line.Append(kSrcPathSuffix)) return orverr::kNotEnoughMemory;
  uint32_t err = ReplacePlaceholder(line, kSrcPathPlaceholder, srcPath);
  if (!err) err = ReplacePlaceholder(line, kTmpPathPlaceholder, tmpPath);
  if (!err) err = ReplacePlaceholder(line, kCmdLinePlaceholder, cmdLine);
  if (err) return err;
  out.Swap(line);
  return orverr::kSuccess;
}

uint32_t FormatSpawnCommandLine(const wchar_t* program, const wchar_t* args, CWideString& out) {
  const size_t plen = wcslen(program);
  const size_t alen = args ? wcslen(args) : 0;
  const size_t total = plen + 2 + (args ? 1 + alen : 0);
  if (total + 1 > kMaxCommandLine) return orverr::kFilenameExcedRange;
  CWideString line;
  bool ok = line.Append(L"\"") && line.Append(program, plen) && line.Append(L"\"");
  if (args) ok = ok && line.Append(L" ") && line.Append(args, alen);
  if (!ok) return orverr::kNotEnoughMemory;
  out.Swap(line);
  return orverr::kSuccess;
}
