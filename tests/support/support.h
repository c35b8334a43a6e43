// What the GoogleTest programs add to files.h and dev_keys.h: file times,
// sample setup files made by the builder, and building them with the test
// failing on an error. (Running the real orvsfx program: tool_runner.h.)
// Portable: the same tests run natively and under Wine.
#ifndef ORVSFX_TESTS_SUPPORT_SUPPORT_H
#define ORVSFX_TESTS_SUPPORT_SUPPORT_H

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dev_keys.h"
#include "tests/support/files.h"
#include "tools/builder.h"
#include "tools/signing.h"

namespace testsupport {

struct FileTimes {
  int64_t access = -1;
  int64_t modification = -1;
};

inline FileTimes TimesOf(const fs::path& path) {
#ifdef _WIN32
  struct _stat64 st;
  if (_wstat64(path.wstring().c_str(), &st) != 0) return {};
#else
  struct stat st;
  if (stat(path.string().c_str(), &st) != 0) return {};
#endif
  return {static_cast<int64_t>(st.st_atime), static_cast<int64_t>(st.st_mtime)};
}

// Sets a file's access and modification times (seconds since 1970, UTC).
void SetTimes(const fs::path& path, int64_t time);

// A small setup file's inputs, written into a folder: a stand-in stub, a setup
// program, a file stored as a package, one stored plain and a text file,
// each with its own modification time.
struct SampleInputs {
  Bytes stub, setup, packaged, plain, text;
  int64_t setupTime = 1000000000, packagedTime = 1100000000, plainTime = 1200000000,
          textTime = 1300000000;
  BuildRequest request;  // over these files, signed with DevKeys()
};
SampleInputs WriteSampleInputs(const fs::path& dir);

// Builds `request` and returns the file's bytes; fails the test on an error.
Bytes BuildOrDie(const BuildRequest& request, BuildLayout* layout = nullptr);

}  // namespace testsupport

#endif  // ORVSFX_TESTS_SUPPORT_SUPPORT_H
