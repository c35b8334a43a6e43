// How the tool's libraries report a failure: an orverr number (base/errors.h)
// as the result and, where the caller asked for it, a one-line message for the
// user.
//
//   if (!f) return FailErrno(error, "cannot read '" + path + "'");
//   // result ErrnoToWin32(errno); *error "cannot read 'x': No such file or directory"
#ifndef ORVSFX_TOOLS_TOOL_ERRORS_H
#define ORVSFX_TOOLS_TOOL_ERRORS_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/gen_file.h"

// A result number in words for the user, the number after them:
// "no valid signature: ... (error 536870923, 0x2000000B)".
std::string ResultText(uint32_t code);

inline uint32_t Fail(std::string* error, uint32_t code, const std::string& message) {
  if (error) *error = message;
  return code;
}

// A failed run-time call that gave the errno number `code`.
inline uint32_t FailErrno(std::string* error, int code, const std::string& what) {
  return Fail(error, ErrnoToWin32(code), what + ": " + std::strerror(code));
}

// The same for the errno the last call left. `what` is built before errno is
// read, so it must not be built by a call that may change errno.
inline uint32_t FailErrno(std::string* error, const std::string& what) {
  return FailErrno(error, errno, what);
}

#endif  // ORVSFX_TOOLS_TOOL_ERRORS_H
