// Helpers for the archive tests: a private temporary directory, whole-file
// reads and writes that do not go through the code under test, and fixtures.
#ifndef ORVSFX_TESTS_ARCHIVE_TEST_FILES_H
#define ORVSFX_TESTS_ARCHIVE_TEST_FILES_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace testfiles {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      dir_ = base / ("orvsfx-archive-" + std::to_string(rd()));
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

inline Bytes Fixture(const std::string& name) {
  return ReadFile(std::filesystem::path(ORVSFX_TEST_DATA_DIR) / "archive" / name);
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

// Bytes that do not pack at all.
inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

}  // namespace testfiles

#endif  // ORVSFX_TESTS_ARCHIVE_TEST_FILES_H
