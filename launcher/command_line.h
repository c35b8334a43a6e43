// The setup program's command line and the command lines the stub starts.
//
// Portable: pure text work on wide strings, unit-tested on every platform.
//
//   ReplacePlaceholder(text, P, V)
//       Replaces every P in text by V, left to right, continuing behind each
//       inserted V (a P inside V is never replaced again). When V contains P
//       and text already holds V, every V is first turned back into P, so a
//       line expanded before is expanded once, not twice. Nothing happens when
//       P or V is null, P is empty, or V equals P.
//       Returns 0, or 8 (ERROR_NOT_ENOUGH_MEMORY) with text unchanged.
//
//   BuildSetupCommandLine(tmpl, srcPath, tmpPath, cmdLine, out)
//       The template (null = empty) followed by kSrcPathSuffix, then
//       %SRCPATH%, %TMPPATH% and %CMDLINE% replaced in that order. So the stub's
//       own arguments reach the setup program only where the template holds
//       %CMDLINE%, and the line always ends with /srcpath "<own folder>".
//       Returns 0, or 8 when memory runs out.
//
//   FormatSpawnCommandLine(program, args, out)
//       "program" alone without args; "program" + one space + args with args
//       (also when args is empty: the line then ends with that space).
//       Returns 0; 206 (ERROR_FILENAME_EXCED_RANGE) when the line with its
//       terminator exceeds kMaxCommandLine characters, the most CreateProcessW
//       takes; 8 when memory runs out.
#ifndef ORVSFX_LAUNCHER_COMMAND_LINE_H
#define ORVSFX_LAUNCHER_COMMAND_LINE_H

#include <cstddef>
#include <cstdint>

#include "launcher/wide_string.h"

constexpr const wchar_t* kSrcPathPlaceholder = L"%SRCPATH%";
constexpr const wchar_t* kTmpPathPlaceholder = L"%TMPPATH%";
constexpr const wchar_t* kCmdLinePlaceholder = L"%CMDLINE%";
constexpr const wchar_t* kSrcPathSuffix = L" /srcpath \"%SRCPATH%\"";
constexpr size_t kMaxCommandLine = 32767;  // characters, terminator included

uint32_t ReplacePlaceholder(CWideString& text, const wchar_t* placeholder, const wchar_t* value);

uint32_t BuildSetupCommandLine(const wchar_t* tmpl, const wchar_t* srcPath, const wchar_t* tmpPath,
                               const wchar_t* cmdLine, CWideString& out);

uint32_t FormatSpawnCommandLine(const wchar_t* program, const wchar_t* args, CWideString& out);

#endif  // ORVSFX_LAUNCHER_COMMAND_LINE_H
