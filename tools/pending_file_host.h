// The host's half of PendingFile (tools/pending_file.h): one temporary file
// made, written, closed and moved into place. pending_file_posix.cpp or
// pending_file_win.cpp, chosen by the build. Each call returns 0 or an orverr
// number with a message for the user in *error.
#ifndef ORVSFX_TOOLS_PENDING_FILE_HOST_H
#define ORVSFX_TOOLS_PENDING_FILE_HOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/pending_file.h"

// The number the temporary names carry, so runs beside each other differ.
unsigned long HostProcessNumber();

// Creates `path`, never opening or following something already there, with
// `access`. *taken is set when the name was in use, so the caller may try
// another.
uint32_t CreateHostTempFile(const std::string& path, FileAccess access, HostTempFilePtr* file,
                            bool* taken, std::string* error);

// Both at `offset`, whatever the file's position: the file keeps none.
uint32_t WriteHostTempFile(HostTempFile* file, const std::string& path, uint64_t offset,
                           const void* data, size_t size, std::string* error);
// A read that ends before `size` bytes fails (kHandleEof).
uint32_t ReadHostTempFile(HostTempFile* file, const std::string& path, uint64_t offset, void* data,
                          size_t size, std::string* error);

// Closes the file; a write the system only buffered may fail here.
uint32_t CloseHostTempFile(HostTempFilePtr file, const std::string& path, std::string* error);

// Renames `temp` to `target`; kAlreadyExists when the target is there and
// `replace` is false (and then nothing of the target is touched).
uint32_t MoveHostFile(const std::string& temp, const std::string& target, bool replace,
                      std::string* error);

// Best effort.
void RemoveHostFile(const std::string& path);

#endif  // ORVSFX_TOOLS_PENDING_FILE_HOST_H
