#include "launcher/nt_files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstddef>
#include <cwchar>
#include <new>

#include "base/errors.h"
#include "launcher/wide_string.h"
#include "launcher/work_dir_name.h"

namespace {

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121L);
constexpr ULONG kFileCreated = 2;  // IO_STATUS_BLOCK.Information of a created file
constexpr ULONG kListBytes = 16384;

// The held folder. The hold shares reading and writing but not deleting, so
// nobody can open it for deletion or renaming while it lives; it asks for no
// deletion right itself, so others (the setup program listing its folder or
// making it its current one) need not share deletion with it.
constexpr ACCESS_MASK kHeldAccess =
    SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kDirOptions =
    FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                  FILE_INFORMATION_CLASS);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                                PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                                PUNICODE_STRING, BOOLEAN);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

struct NtCalls {
  NtCreateFileFn createFile = nullptr;
  NtQueryInformationFileFn queryInfo = nullptr;
  NtSetInformationFileFn setInfo = nullptr;
  NtQueryDirectoryFileFn queryDir = nullptr;
  RtlNtStatusToDosErrorFn toDosError = nullptr;
  bool complete = false;
};

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls c;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return c;
    c.createFile = LookUpFunction<NtCreateFileFn>(ntdll, "NtCreateFile");
    c.queryInfo = LookUpFunction<NtQueryInformationFileFn>(ntdll, "NtQueryInformationFile");
    c.setInfo = LookUpFunction<NtSetInformationFileFn>(ntdll, "NtSetInformationFile");
    c.queryDir = LookUpFunction<NtQueryDirectoryFileFn>(ntdll, "NtQueryDirectoryFile");
    c.toDosError = LookUpFunction<RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
    c.complete = c.createFile && c.queryInfo && c.setInfo && c.queryDir && c.toDosError;
    return c;
  }();
  return calls;
}

uint32_t ToWin32(NTSTATUS status) {
  if (status >= 0) return orverr::kSuccess;
  ULONG e = Nt().toDosError(status);
  return e ? e : orverr::kAccessDenied;
}

struct OpenRequest {
  HANDLE root;  // null for a full NT path
  const wchar_t* name;
  size_t nameChars;
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;
  ULONG options;
  PSECURITY_DESCRIPTOR security;
};

NTSTATUS Open(const OpenRequest& r, CHandle& out, ULONG_PTR* information) {
  UNICODE_STRING name;
  name.Buffer = const_cast<PWSTR>(r.name);
  name.Length = static_cast<USHORT>(r.nameChars * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, r.root, r.security);
  IO_STATUS_BLOCK io = {};
  HANDLE h = nullptr;
  NTSTATUS status = Nt().createFile(&h, r.access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                    r.share, r.disposition, r.options, nullptr, 0);
  if (status >= 0) out.reset(h);
  if (information) *information = io.Information;
  return status;
}

// A full Win32 path opened or created as a folder, by default as a held one.
uint32_t OpenByPath(const wchar_t* path, ULONG disposition, PSECURITY_DESCRIPTOR security,
                    CHandle& held, ACCESS_MASK access = kHeldAccess) {
  if (!Nt().complete) return orverr::kProcNotFound;
  CWideString ntPath;
  uint32_t err = NtPathOf(path, ntPath);
  if (err) return err;
  // UNICODE_STRING counts bytes in 16 bits.
  if (ntPath.length() > 0x7FFF) return orverr::kFilenameExcedRange;
  OpenRequest r = {nullptr,    ntPath.c_str(), ntPath.length(), access,
                   kHeldShare, disposition,    kDirOptions,     security};
  ULONG_PTR information = 0;
  NTSTATUS status = Open(r, held, &information);
  if (status < 0) return ToWin32(status);
  if (disposition == FILE_CREATE && information != kFileCreated) {
    held.reset();
    return orverr::kAlreadyExists;
  }
  return orverr::kSuccess;
}

bool ReadAttributeTag(HANDLE h, FILE_ATTRIBUTE_TAG_INFORMATION& tag) {
  IO_STATUS_BLOCK io = {};
  return Nt().queryInfo(h, &io, &tag, sizeof tag, FileAttributeTagInformation) >= 0;
}

// FILE_DISPOSITION_INFORMATION, whose member's name differs between headers.
struct DispositionInfo {
  BOOLEAN deleteFile;
};

NTSTATUS MarkForDeletion(HANDLE h) {
  DispositionInfo disposition = {TRUE};
  IO_STATUS_BLOCK io = {};
  return Nt().setInfo(h, &io, &disposition, sizeof disposition, FileDispositionInformation);
}

NTSTATUS ClearReadOnly(HANDLE h, ULONG attributes) {
  const ULONG kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFORMATION basic = {};  // zero times: leave them as they are
  basic.FileAttributes = attributes & kKept;
  if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  IO_STATUS_BLOCK io = {};
  return Nt().setInfo(h, &io, &basic, sizeof basic, FileBasicInformation);
}

bool IsDots(const FILE_DIRECTORY_INFORMATION& e) {
  const size_t n = e.FileNameLength / sizeof(wchar_t);
  return (n == 1 && e.FileName[0] == L'.') ||
         (n == 2 && e.FileName[0] == L'.' && e.FileName[1] == L'.');
}

uint32_t RemoveEntry(HANDLE dir, const FILE_DIRECTORY_INFORMATION& e);

// Deletes what one listing pass of dir shows. Returns the last error met.
uint32_t RemoveListed(HANDLE dir) {
  // The listing buffer lives on the heap: removal recurses per level.
  CUnique<ArrayTraits<ULONGLONG>> buffer(new (std::nothrow) ULONGLONG[kListBytes / 8]);
  if (!buffer) return orverr::kNotEnoughMemory;
  uint32_t result = orverr::kSuccess;
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = Nt().queryDir(dir, nullptr, nullptr, nullptr, &io, buffer.get(), kListBytes,
                                    FileDirectoryInformation, FALSE, nullptr, restart);
    if (status == kStatusNoMoreFiles) return result;
    if (status < 0) return ToWin32(status);
    const BYTE* at = reinterpret_cast<const BYTE*>(buffer.get());
    for (;;) {
      const auto& entry = *reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(at);
      if (!IsDots(entry)) {
        uint32_t err = RemoveEntry(dir, entry);
        if (err) result = err;
      }
      if (entry.NextEntryOffset == 0) break;
      at += entry.NextEntryOffset;
    }
  }
}

// One entry of dir, opened as itself relative to dir and deleted through
// that handle. The listing and the handle must agree on what it is: a link
// that the system resolved while opening is left alone rather than having
// its target deleted.
uint32_t RemoveEntry(HANDLE dir, const FILE_DIRECTORY_INFORMATION& e) {
  const bool listedLink = (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool listedDir = (e.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ACCESS_MASK access = DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  if (listedDir && !listedLink) access |= FILE_LIST_DIRECTORY | FILE_TRAVERSE;
  OpenRequest r = {dir,
                   e.FileName,
                   e.FileNameLength / sizeof(wchar_t),
                   access,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN,
                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                   nullptr};
  CHandle entry;
  NTSTATUS status = Open(r, entry, nullptr);
  if (status < 0) return ToWin32(status);
  FILE_ATTRIBUTE_TAG_INFORMATION tag = {};
  if (!ReadAttributeTag(entry.get(), tag)) return orverr::kAccessDenied;
  const bool isLink = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool isDir = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isLink != listedLink || isDir != listedDir) return orverr::kAccessDenied;
  if (isDir && !isLink) {
    uint32_t err = RemoveListed(entry.get());
    if (err) return err;
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) ClearReadOnly(entry.get(), tag.FileAttributes);
  status = MarkForDeletion(entry.get());
  if (status == kStatusCannotDelete && !(tag.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    ClearReadOnly(entry.get(), tag.FileAttributes);
    status = MarkForDeletion(entry.get());
  }
  return ToWin32(status);
}

}  // namespace

uint32_t CreateHeldDir(const wchar_t* path, PSECURITY_DESCRIPTOR security, CHandle& held) {
  held.reset();
  return OpenByPath(path, FILE_CREATE, security, held);
}

uint32_t OpenHeldDir(const wchar_t* path, CHandle& held) {
  held.reset();
  return OpenByPath(path, FILE_OPEN, nullptr, held);
}

bool IsPlainDir(HANDLE dir) {
  if (!Nt().complete) return false;
  FILE_ATTRIBUTE_TAG_INFORMATION tag = {};
  return ReadAttributeTag(dir, tag) && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

uint32_t RemoveHeldContent(HANDLE dir) {
  if (!Nt().complete) return orverr::kProcNotFound;
  return RemoveListed(dir);
}

uint32_t DeleteHeldDir(CHandle& held, const wchar_t* path) {
  if (!Nt().complete) return orverr::kProcNotFound;
  BY_HANDLE_FILE_INFORMATION made = {};
  if (!GetFileInformationByHandle(held.get(), &made)) {
    held.reset();
    return LastErrorOr(orverr::kAccessDenied);
  }
  // No handle may delete while the hold lives, this one included.
  held.reset();
  CHandle dir;
  uint32_t err = OpenByPath(path, FILE_OPEN, nullptr, dir, kHeldAccess | DELETE);
  if (err) return err;
  BY_HANDLE_FILE_INFORMATION now = {};
  if (!IsPlainDir(dir.get()) || !GetFileInformationByHandle(dir.get(), &now) ||
      now.dwVolumeSerialNumber != made.dwVolumeSerialNumber ||
      now.nFileIndexHigh != made.nFileIndexHigh || now.nFileIndexLow != made.nFileIndexLow) {
    return orverr::kAccessDenied;  // somebody else's: left alone
  }
  return ToWin32(MarkForDeletion(dir.get()));
}
