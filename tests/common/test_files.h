// Helpers shared by the unit test suites: a private temporary directory, and
// whole-file reads and writes that do not go through the code under test.
// Header-only and portable: paths are std::filesystem paths (wide on Windows).
#ifndef ORVSFX_TESTS_COMMON_TEST_FILES_H
#define ORVSFX_TESTS_COMMON_TEST_FILES_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace testcommon {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, named `prefix`
// and a random number, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      dir_ = base / (prefix + std::to_string(rd()));
      if (std::filesystem::create_directory(dir_)) return;
    }
    dir_.clear();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::wstring WidePath(const std::string& name) const { return Path(name).wstring(); }

 private:
  std::filesystem::path dir_;
};

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that do not pack at all; the same for a given size and seed.
inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

}  // namespace testcommon

#endif  // ORVSFX_TESTS_COMMON_TEST_FILES_H
