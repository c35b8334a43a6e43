// The working folder and the file helpers of the run (Win32).
//
// The stub unpacks into a folder of its own under the temporary folder,
// "<temp>\_or_sfx.tm~" + a letter + five digits (work_dir_name.h), and
// removes it at the end of the run.
//
//   CreateWorkDir(dir, grantResult)
//       dir: a buffer of kPathChars. The temporary folder is TEMP, else TMP,
//       else C:\TEMP; one whose attributes cannot be read (other than for
//       access denied) is replaced by C:\TEMP, which is created if missing.
//       Only a folder this call creates itself is used: a name that exists
//       already moves the letter on, 'a' to 'z'. The folder then gets the
//       access list of GrantEveryoneAccess, whose result goes to *grantResult
//       (when given) and does not fail the call.
//       Returns 0 with dir holding the folder (no trailing backslash), or,
//       with dir empty: 206 (ERROR_FILENAME_EXCED_RANGE) when the variable's
//       value or the folder's name does not fit into kPathChars; 183
//       (ERROR_ALREADY_EXISTS) when all 26 names exist; the system's number
//       when the folder cannot be created.
//
//   GrantEveryoneAccess(path)
//       Gives the folder a protected access list, inherited by everything made
//       inside it: SYSTEM and Administrators full control, Everyone read and
//       execute, and the stub's own user full control when the stub runs
//       without elevation. Nothing else keeps access, so no other user can
//       place or change files in it. The advapi32 security calls are looked
//       up at run time in the system folder's advapi32.dll.
//       Returns 0 (done, or not an NT-family system), 182 when an advapi32
//       entry point is missing, 8 when the path copy cannot be allocated, or
//       the system's number of the failing step. Nothing stays allocated.
//
//   DeleteFileRetry(path), CopyFileRetry(from, to)
//       Up to kRetryAttempts calls of DeleteFileW / CopyFileW (overwriting),
//       kRetryPauseMs after each failed one. They report nothing: callers
//       that need the file check for it.
//
//   RemoveDir(path, pattern, recurse)
//       For every folder matching path (wildcards allowed): deletes the
//       entries matching pattern inside (folders too when recurse is set;
//       otherwise they go to DeleteFileRetry, fail, and keep the folder
//       alive), then removes the folder. A link to a folder is removed as a
//       link and never entered. Returns 0 (also when nothing matches), or the
//       last nonzero error met.
//
//   RemoveTree(path)
//       Removes the folder with everything in it, however deep, for the end
//       of the run. Links and junctions inside are removed themselves and
//       never followed, so nothing outside the folder is touched; read-only
//       entries are made writable first. Returns 0 when the folder is gone
//       (or never existed), 87 for an empty path, else the last error met.
#ifndef ORVSFX_LAUNCHER_WORK_DIR_H
#define ORVSFX_LAUNCHER_WORK_DIR_H

#include <cstdint>

#include "launcher/work_dir_name.h"

constexpr int kRetryAttempts = 10;
constexpr unsigned kRetryPauseMs = 200;

uint32_t CreateWorkDir(wchar_t* dir, uint32_t* grantResult);
uint32_t GrantEveryoneAccess(const wchar_t* path);
void DeleteFileRetry(const wchar_t* path);
void CopyFileRetry(const wchar_t* from, const wchar_t* to);
uint32_t RemoveDir(const wchar_t* path, const wchar_t* pattern, bool recurse);
uint32_t RemoveTree(const wchar_t* path);

#endif  // ORVSFX_LAUNCHER_WORK_DIR_H
