// POSIX traits for the owners of base/unique.h: file descriptors and
// posix_spawn file actions. Not for Windows builds.
#ifndef ORVSFX_BASE_POSIX_HANDLES_H
#define ORVSFX_BASE_POSIX_HANDLES_H

#include <unistd.h>

#include "base/unique.h"

struct FdTraits {
  using Type = int;
  static Type Invalid() { return -1; }
  static void Close(Type fd) { close(fd); }
};

using CFd = CUnique<FdTraits>;

#endif  // ORVSFX_BASE_POSIX_HANDLES_H
