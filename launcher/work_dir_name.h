// The working folder's name: the temporary folder, one backslash,
// "_or_sfx.tm~", one lower-case letter and five decimal digits.
//
// Portable: the Win32 side (work_dir.h) reads the temporary folder and tries
// the letters; this part only forms the names.
//
//   FormatWorkDirName(tempDir, threadId, out, capacity, letterIndex)
//       Writes tempDir, a backslash when it does not end with one,
//       "_or_sfx.tm~", the letter 'a' and threadId modulo 100000 as five
//       zero-padded digits. *letterIndex gets the letter's position, so the
//       caller can step it on to 'z'.
//       Returns 0, or 206 (ERROR_FILENAME_EXCED_RANGE) when the name with its
//       terminator does not fit into capacity (out is then the empty string).
//
//   IsWorkDirNameTaken(error)
//       Whether a failed creation of one name means "try the next letter":
//       the name exists (183, 80), or access to it is denied (5), which is
//       also how a folder of that name that is still being deleted answers.
//       Any other error ends the search.
//
//   NtPathOf(fullPath, out)
//       The system's own (NT) form of a full Win32 path, for ntdll's calls:
//       "C:\x" -> "\??\C:\x", "\\server\share\x" -> "\??\UNC\server\share\x",
//       "\\?\..." and "\\.\..." -> "\??\...". Returns 0, or 8 when memory
//       runs out.
#ifndef ORVSFX_LAUNCHER_WORK_DIR_NAME_H
#define ORVSFX_LAUNCHER_WORK_DIR_NAME_H

#include <cstddef>
#include <cstdint>

#include "launcher/wide_string.h"

constexpr size_t kPathChars = 260;  // fixed path buffers, terminator included
constexpr const wchar_t* kWorkDirPrefix = L"_or_sfx.tm~";
constexpr const wchar_t* kFallbackTempDir = L"C:\\TEMP";

uint32_t FormatWorkDirName(const wchar_t* tempDir, uint32_t threadId, wchar_t* out, size_t capacity,
                           size_t* letterIndex);
bool IsWorkDirNameTaken(uint32_t error);
uint32_t NtPathOf(const wchar_t* fullPath, CWideString& out);

#endif  // ORVSFX_LAUNCHER_WORK_DIR_NAME_H
