// Helpers for the archive tests: a private temporary directory, whole-file
// reads and writes that do not go through the code under test, fixtures, and
// edits of byte strings.
#ifndef ORVSFX_TESTS_ARCHIVE_TEST_FILES_H
#define ORVSFX_TESTS_ARCHIVE_TEST_FILES_H

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "tests/common/test_files.h"

namespace testfiles {

using testcommon::Bytes;
using testcommon::RandomBytes;
using testcommon::ReadFile;
using testcommon::WriteFile;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir : public testcommon::TempDir {
 public:
  TempDir() : testcommon::TempDir("orvsfx-archive-") {}
};

inline Bytes Fixture(const std::string& name) {
  return ReadFile(std::filesystem::path(ORVSFX_TEST_DATA_DIR) / "archive" / name);
}

// `a` followed by `b`.
inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first `n` bytes of `a`.
inline Bytes Cut(const Bytes& a, size_t n) {
  return Bytes(a.begin(), a.begin() + n);
}

// `a` with the byte at `at` set to `v`.
inline Bytes WithByte(Bytes a, size_t at, uint8_t v) {
  a[at] = v;
  return a;
}

// Text-like bytes that pack well but not trivially; the same for a given size.
inline Bytes SampleText(size_t size) {
  static const char* const kWords[] = {"setup ",  "archive ", "package ", "stream ", "orvsfx ",
                                       "stored ", "record ",  "\r\n",     "0x2000 ", "chunk "};
  std::mt19937 gen(12345);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[gen() % 10];
    while (*w && out.size() < size) out.push_back(static_cast<uint8_t>(*w++));
  }
  return out;
}

}  // namespace testfiles

#endif  // ORVSFX_TESTS_ARCHIVE_TEST_FILES_H
