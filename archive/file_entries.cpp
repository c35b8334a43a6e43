#include "archive/file_entries.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "base/errors.h"
#include "base/gen_file.h"
#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <io.h>

#include "base/win_handles.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// ---- Platform edge: file times and deletion by wide path -------------------

#ifdef _WIN32

void SetFileTimes(const wchar_t* path, int64_t time) {
  const HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHandle file(h == INVALID_HANDLE_VALUE ? nullptr : h);
  if (!file) return;
  const uint64_t count = FileTimeFromUnixSeconds(time);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(count);
  ft.dwHighDateTime = static_cast<DWORD>(count >> 32);
  SetFileTime(file.get(), nullptr, &ft, &ft);
}

void DeletePath(const wchar_t* path) {
  _wunlink(path);
}

#else

// A path without a UTF-8 form was never opened, so it names nothing to touch.
void SetFileTimes(const wchar_t* path, int64_t time) {
  uint32_t ignored;
  std::unique_ptr<char[]> narrow = WideToUtf8(path, &ignored);
  if (!narrow) return;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  utimensat(AT_FDCWD, narrow.get(), times, 0);
}

void DeletePath(const wchar_t* path) {
  uint32_t ignored;
  std::unique_ptr<char[]> narrow = WideToUtf8(path, &ignored);
  if (narrow) unlink(narrow.get());
}

#endif

// ---- Portable logic ---------------------------------------------------------

// The output's number for a write that failed; a short write without an
// error code means the disk took no more.
uint32_t WriteError(const CUFile& out) {
  return out.LastError() ? out.LastError() : orverr::kDiskFull;
}

// Writes `length` bytes to a new file at `path`. 0, or the output's
// lastError; a file whose write failed is deleted.
uint32_t WriteNewFile(const wchar_t* path, const uint8_t* data, uint32_t length) {
  CUFile out;
  if (!out.OpenWrite(path)) return out.LastError() ? out.LastError() : orverr::kCannotMake;
  uint32_t done = 0;
  if (length > 0 && (!out.Write(data, length, &done) || done != length)) {
    const uint32_t error = WriteError(out);
    out.Close();
    DeletePath(path);
    return error;
  }
  out.Close();
  return 0;
}

// Reads the own file's record piece by piece, from its offset on. Bytes the
// file does not have (the record runs past its end) come as zeros, as a whole
// read of the record would give them.
class RecordReader {
 public:
  RecordReader(CUFile& file, uint32_t offset)
      : file_(file), readable_(file.Seek(offset, kSeekSet) == offset) {}

  void Next(uint8_t* buffer, uint32_t count) {
    uint32_t got = 0;
    if (readable_ && !file_.Read(buffer, count, &got)) readable_ = false;
    if (got < count) memset(buffer + got, 0, count - got);
  }

 private:
  CUFile& file_;
  bool readable_;  // false from the first short read on: the file has no more
};

// Copies the record [offset, offset + length) of `own` to a new file at
// `path` through `buffer` (`piece` bytes, at least 1). 0, or the output's
// lastError; a file whose write failed is deleted.
uint32_t CopyRecordToNewFile(CUFile& own, uint32_t offset, uint32_t length, uint8_t* buffer,
                             uint32_t piece, const wchar_t* path) {
  CUFile out;
  if (!out.OpenWrite(path)) return out.LastError() ? out.LastError() : orverr::kCannotMake;
  RecordReader record(own, offset);
  for (uint32_t left = length; left > 0;) {
    const uint32_t n = left < piece ? left : piece;
    record.Next(buffer, n);
    uint32_t done = 0;
    if (!out.Write(buffer, n, &done) || done != n) {
      const uint32_t error = WriteError(out);
      out.Close();
      DeletePath(path);
      return error;
    }
    left -= n;
  }
  out.Close();
  return 0;
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

wchar_t AsciiUpper(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : c;
}

// "..", ".", "...", " ", ". ": names Windows strips to nothing or to a
// relative step.
bool IsDotsAndSpaces(const wchar_t* begin, const wchar_t* end) {
  for (const wchar_t* p = begin; p < end; ++p) {
    if (*p != L'.' && *p != L' ') return false;
  }
  return true;
}

bool EqualsUpper(const wchar_t* begin, const wchar_t* end, const char* word) {
  const wchar_t* p = begin;
  for (; p < end && *word; ++p, ++word) {
    if (AsciiUpper(*p) != static_cast<wchar_t>(*word)) return false;
  }
  return p == end && !*word;
}

// A device's digit: 0-9 or the superscripts 1, 2 and 3 that Windows also maps.
bool IsDeviceDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// Windows opens a device for a component whose part before the first '.'
// (or ':'), trailing spaces removed, is a device name.
bool IsDeviceName(const wchar_t* begin, const wchar_t* end) {
  const wchar_t* stem = begin;
  while (stem < end && *stem != L'.' && *stem != L':') ++stem;
  while (stem > begin && stem[-1] == L' ') --stem;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (EqualsUpper(begin, stem, device)) return true;
  }
  return stem - begin == 4 &&
         (EqualsUpper(begin, begin + 3, "COM") || EqualsUpper(begin, begin + 3, "LPT")) &&
         IsDeviceDigit(begin[3]);
}

}  // namespace

uint32_t CheckEntryName(const wchar_t* name) {
  if (!name || !*name) return orverr::kInvalidName;
  if (IsSeparator(name[0])) return orverr::kInvalidName;
  if (IsAsciiLetter(name[0]) && name[1] == L':') return orverr::kInvalidName;
  // JoinPath puts a stream name (":x") right behind the folder's own name: a
  // stream of the folder itself on Windows, a file beside it elsewhere.
  if (name[0] == L':') return orverr::kInvalidName;
  const wchar_t* begin = name;
  for (;;) {
    const wchar_t* end = begin;
    while (*end && !IsSeparator(*end)) ++end;
    if (end > begin && (IsDotsAndSpaces(begin, end) || IsDeviceName(begin, end))) {
      return orverr::kInvalidName;
    }
    if (!*end) return 0;
    begin = end + 1;
  }
}

uint64_t FileTimeFromUnixSeconds(int64_t seconds) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  constexpr uint64_t kStepsPerSecond = 10000000;
  return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kStepsPerSecond;
}

wchar_t* JoinEntryPath(const wchar_t* dir, const wchar_t* name) {
  wchar_t* path = JoinPath(dir, name);
#ifndef _WIN32
  for (wchar_t* p = path; p && *p; ++p) {
    if (*p == L'\\') *p = L'/';
  }
#endif
  return path;
}

uint32_t ExtractSetupProgram(SfxContext& ctx, const wchar_t* path) {
  uint8_t* unpacked = nullptr;
  uint32_t unpackedSize = 0;
  const uint32_t r = UnpackStoredPackage(ctx.ownFile, ctx.setupProgramOffset,
                                         ctx.setupProgramLength, &unpacked, &unpackedSize);
  if (r) return r;
  std::unique_ptr<uint8_t[]> program(unpacked);
  return WriteNewFile(path, program.get(), unpackedSize) ? orverr::kCannotMake : 0;
}

uint32_t ExtractEntry(const FileEntry& entry, SfxContext& ctx, const wchar_t* dir,
                      CProgressSink& progress) {
  if (CheckEntryName(entry.name)) return orverr::kInvalidName;
  const uint32_t piece = entry.length < kRecordCopyPiece ? entry.length : kRecordCopyPiece;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece ? piece : 1]);
  if (!buffer) return orverr::kNotEnoughMemory;
  std::unique_ptr<wchar_t[]> path(JoinEntryPath(dir, entry.name));
  if (!path) return orverr::kNotEnoughMemory;
  const uint32_t r =
      CopyRecordToNewFile(ctx.ownFile, entry.offset, entry.length, buffer.get(), piece, path.get());
  if (r) return r;
  progress.Step(static_cast<int32_t>(entry.length));
  SetFileTimes(path.get(), entry.time);
  return 0;
}

uint32_t ExtractFiles(SfxContext& ctx, const wchar_t* dir, CProgressSink& progress) {
  uint32_t total = 0;
  for (const FileEntry& entry : ctx.entries) total += entry.length;
  progress.SetRange(static_cast<int32_t>(total));
  for (const FileEntry& entry : ctx.entries) {
    const uint32_t r = ExtractEntry(entry, ctx, dir, progress);
    if (r) return r;
  }
  return 0;
}
