// Small helpers for the container, extraction and builder tests: a temporary
// folder that removes itself, whole-file reads and writes, file times, and the
// development key set. Portable: the same tests run natively and under Wine.
#ifndef ORVSFX_TESTS_CONTAINER_TEST_SUPPORT_H
#define ORVSFX_TESTS_CONTAINER_TEST_SUPPORT_H

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/dev_keys.h"
#include "tools/builder.h"
#include "tools/signing.h"

namespace testsupport {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object dies.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
      path_ = base / ("orvsfx-test-" + std::to_string(Pid()) + "-" + std::to_string(counter++));
      std::error_code ec;
      if (fs::create_directory(path_, ec)) break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> List() const { return ListDir(path_); }

  static std::vector<std::string> ListDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static unsigned long Pid();
  fs::path path_;
};

inline Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Pseudo-random bytes: a fixed sequence per seed, so failures repeat.
inline Bytes NoiseBytes(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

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

// The development key set (tests/keys); loaded once.
using testcommon::DevKeys;

// A small setup file's inputs, written into a folder: a stand-in stub, a setup
// program, a file stored as a package, one stored plain and a text file,
// each with its own modification time.
struct SampleInputs {
  Bytes stub, setup, packaged, plain, text;
  int64_t setupTime = 1000000000, packagedTime = 1100000000, plainTime = 1200000000,
          textTime = 1300000000;
  BuildSpec spec;  // over these files, signed with DevKeys()
};
SampleInputs WriteSampleInputs(const fs::path& dir);

// Builds `spec` and returns the file's bytes; fails the test on an error.
Bytes BuildOrDie(const BuildSpec& spec, BuildLayout* layout = nullptr);

}  // namespace testsupport

#endif  // ORVSFX_TESTS_CONTAINER_TEST_SUPPORT_H
