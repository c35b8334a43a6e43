// Helpers shared by the unit test suites: a private temporary directory,
// whole-file reads and writes that do not go through the code under test, and
// test bytes.
// Header-only and portable: paths are std::filesystem paths (wide on Windows).
#ifndef ORVSFX_TESTS_COMMON_TEST_FILES_H
#define ORVSFX_TESTS_COMMON_TEST_FILES_H

#include <algorithm>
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

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::filesystem::path operator/(const std::string& name) const { return Path(name); }
  std::wstring WidePath(const std::string& name) const { return Path(name).wstring(); }

  // Names of the entries in the directory, sorted.
  std::vector<std::string> List() const { return ListDir(dir_); }
  static std::vector<std::string> ListDir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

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

inline std::string ReadText(const std::filesystem::path& path) {
  const Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

inline Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Little-endian fields in test files: PutLe writes the low `bytes` bytes of
// `value` at `at`, GetU32 reads four bytes at `at` (both inside `b`).
inline void PutLe(Bytes* b, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) (*b)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetU32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Bytes that do not pack at all; the same for a given size and seed.
inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Pseudo-random bytes (xorshift): a fixed sequence per seed, so failures
// repeat; the seed corpora are made of them too.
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

}  // namespace testcommon

#endif  // ORVSFX_TESTS_COMMON_TEST_FILES_H
