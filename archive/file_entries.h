// Extraction of the setup program and the stored files of a setup file.
//
// The container (archive/container.h) names the setup program's record and
// the entries; the records are read from the context's own file. The setup
// program's record is a package and is unpacked; every entry's record is
// written byte for byte as it stands (most are packages with their signed
// block, which the setup program reads itself). Entries go into the given
// folder under their names; no folder is created for a name, an existing
// file is overwritten, and both file times (access and modification) are set
// to the entry's time, best effort. A file whose write fails is deleted;
// files written before a failing entry stay.
//
// File times are counts of seconds since 1970-01-01 UTC and reach the file
// system as such: on Windows through SetFileTime with a FILETIME counted
// straight from them (FileTimeFromUnixSeconds), natively through utimensat.
// No local time enters, so no time comes out an hour off across a change of
// daylight saving time (the C run time's _utime family converts through local
// time on Windows).
//
// An entry name comes from the payload, so it is checked before anything is
// opened: it must name something inside the folder (see CheckEntryName).
//
// Memory: the setup program's record and its unpacked program are held whole
// (the package format needs the whole stream). A stored record is copied
// through one buffer of at most kRecordCopyPiece bytes, so the memory of the
// extraction does not grow with the records; bytes of a record that lie past
// the end of the own file are written as zeros.
//
// Result numbers (base/errors.h):
//   ExtractSetupProgram
//     0     the path holds the unpacked setup program
//     1006  the record cannot be read into memory, or does not unpack
//           (nothing is created)
//     82    the output cannot be created or written in full (a partly
//           written file is deleted)
//   ExtractEntry
//     0     the file exists in the folder with the record's bytes
//     123   the name is refused (nothing is opened). An empty name is
//           refused here too: JoinPath would make the path the folder itself,
//           and the open's refusal of a folder names no cause and differs by
//           platform (5 on Windows, 120 natively).
//     8     the copy buffer (or the path) cannot be allocated (nothing is
//           created)
//     else  the output file's lastError: 2/3 when a folder in the name does
//           not exist, 5 access denied, 112 disk full (also a write that
//           stopped short without an error code, see gen_file.h), ...
//   ExtractFiles
//     0, or the first nonzero result of ExtractEntry; the entries behind the
//     failing one are not touched. progress.SetRange gets the sum of all
//     lengths (u32, wrapping), progress.Step each written file's length.
//   CheckEntryName
//     0 for a name inside the folder, 123 (ERROR_INVALID_NAME) for: null or
//     empty; a leading '\' or '/' (absolute, UNC, "\\?\", "\\.\"); a drive
//     letter ("C:..."); a leading ':' (a stream name, which JoinPath puts
//     right behind the folder's own name); a component made only of dots
//     and spaces ("..", "."); a component that is a device name (CON, PRN,
//     AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, in any case, with any
//     extension or trailing spaces). Both '\' and '/' separate components,
//     as on Windows.
#ifndef ORVSFX_ARCHIVE_FILE_ENTRIES_H
#define ORVSFX_ARCHIVE_FILE_ENTRIES_H

#include <cstdint>

#include "archive/container.h"
#include "archive/progress_sink.h"

// The largest piece in which a stored record is read and written: large
// enough that the system calls cost little next to the copying, small enough
// that the piece stays in the processor's cache between read and write.
constexpr uint32_t kRecordCopyPiece = 256u * 1024u;

uint32_t ExtractSetupProgram(SfxContext& ctx, const wchar_t* path);
uint32_t ExtractFiles(SfxContext& ctx, const wchar_t* dir, CProgressSink& progress);
uint32_t ExtractEntry(const FileEntry& entry, SfxContext& ctx, const wchar_t* dir,
                      CProgressSink& progress);

uint32_t CheckEntryName(const wchar_t* name);

// Seconds since 1970-01-01 UTC (from 1601 on) as a FILETIME count: 100 ns
// steps since 1601-01-01 UTC. 0 gives 116444736000000000.
uint64_t FileTimeFromUnixSeconds(int64_t seconds);

// JoinPath (base/text.h) for a file inside `dir`, with the separator of
// the platform: on Windows exactly JoinPath; natively every '\' becomes '/',
// so the stub's Windows paths work in the tool and the tests. Null when
// memory runs out; the caller delete[]s the result.
wchar_t* JoinEntryPath(const wchar_t* dir, const wchar_t* name);

#endif  // ORVSFX_ARCHIVE_FILE_ENTRIES_H
