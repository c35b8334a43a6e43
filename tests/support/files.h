// Files and bytes for the tests, the fuzz targets, the corpus generator and
// the benchmarks: the one private temporary folder (TempDir), whole-file reads
// and writes that do not go through the code under test, folder listings,
// little-endian fields, reproducible test bytes and the archive fixtures.
// Header-only, without GoogleTest, portable: paths are std::filesystem paths
// (wide on Windows), so the same helpers run natively and under Wine.
#ifndef ORVSFX_TESTS_SUPPORT_FILES_H
#define ORVSFX_TESTS_SUPPORT_FILES_H

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Names of the entries of a folder, sorted. The first throws when the folder
// cannot be read (a test then fails on it); the second leaves `ec` set and
// returns what it read, for the fuzz targets, which must not throw.
inline std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
inline std::vector<std::string> ListDir(const fs::path& dir, std::error_code& ec) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder in `base` (the system's temporary folder unless given),
// named `prefix` and a random number, removed with everything in it when the
// object goes. path() is empty when no folder could be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "orvsfx-test-",
                   const fs::path& base = fs::temp_directory_path()) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code ec;
      dir_ = base / (prefix + std::to_string(rd()));
      if (fs::create_directory(dir_, ec)) return;
    }
    dir_.clear();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  const fs::path& path() const { return dir_; }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  fs::path operator/(const std::string& name) const { return Path(name); }
  std::wstring WidePath(const std::string& name) const { return Path(name).wstring(); }

  // Names of the entries in the folder, sorted.
  std::vector<std::string> List() const { return ListDir(dir_); }

 private:
  fs::path dir_;
};

// Writes `size` bytes as the whole file; false when they could not be written.
inline bool WriteFile(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}
inline bool WriteFile(const fs::path& path, const Bytes& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

// The whole file; empty when it cannot be read.
inline Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const fs::path& path) {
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

// Upper-case hexadecimal digits of bytes.
inline std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

inline void Append(Bytes* to, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  to->insert(to->end(), p, p + size);
}
inline void Append(Bytes* to, const std::string& text) {
  Append(to, text.data(), text.size());
}

#ifdef ORVSFX_TEST_DATA_DIR
// A file of tests/data/archive.
inline Bytes Fixture(const std::string& name) {
  return ReadFile(fs::path(ORVSFX_TEST_DATA_DIR) / "archive" / name);
}
#endif

}  // namespace testsupport

#endif  // ORVSFX_TESTS_SUPPORT_FILES_H
