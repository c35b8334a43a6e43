// The tool's paths as the host names them. Paths come from the command line
// in the tool's own 8-bit encoding: UTF-8 natively, the ANSI code page on
// Windows. Every helper here names the same file for the same argument.
// (host_files_posix.cpp or host_files_win.cpp, chosen by the build.)
//
//   WidePathFromArg(arg)    the wide string the file layer (base/gen_file.h)
//                           takes; natively base/text.h's DecodeUtf8.
//   OpenFileFromArg(a, m)   std::fopen for such a path; `m` is ASCII ("rb").
//   PathExists(path)        something (a file, a folder, a dangling link)
//                           is there.
//   MakeFolder(path)        creates one folder; 0 when it was made or is
//                           there, else an orverr number (base/errors.h).
#ifndef ORVSFX_TOOLS_HOST_FILES_H
#define ORVSFX_TOOLS_HOST_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

std::wstring WidePathFromArg(const char* arg);
std::FILE* OpenFileFromArg(const char* arg, const char* mode);
bool PathExists(const char* path);
uint32_t MakeFolder(const char* path);

#endif  // ORVSFX_TOOLS_HOST_FILES_H
