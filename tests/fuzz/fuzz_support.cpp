#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fuzz {

namespace fs = std::filesystem;

const Target kTargets[] = {
    {"package", FuzzPackage},
    {"unpack_zlib", FuzzUnpackZlib},
    {"unpack_lzma", FuzzUnpackLzma},
    {"container", FuzzContainer},
    {"signed_blocks", FuzzSignedBlocks},
    {"setup_file", FuzzSetupFile},
};
const size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

namespace {

unsigned long ProcessId() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

fs::path ScratchBase() {
#ifndef _WIN32
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
#endif
  return fs::temp_directory_path();
}

// Removes the scratch folders of processes that are gone: a run that
// libFuzzer stops (a crash, a time-out) leaves its folder behind, and in
// /dev/shm that is memory.
void SweepDeadScratch(const fs::path& base) {
#ifndef _WIN32
  const std::string prefix = "orvsfx-fuzz-";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base, ec)) {
    const std::string name = e.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      fs::remove_all(e.path(), ec);
    }
  }
#else
  (void)base;
#endif
}

// The scratch folder, removed when the process ends normally.
class Scratch {
 public:
  Scratch() {
    const fs::path base = ScratchBase();
    SweepDeadScratch(base);
    for (unsigned n = 0;; ++n) {
      path_ = base / ("orvsfx-fuzz-" + std::to_string(ProcessId()) + "-" + std::to_string(n));
      std::error_code ec;
      if (fs::create_directory(path_, ec)) break;
      Check(n < 1000, "a scratch folder can be made");
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

const fs::path& ScratchRoot() {
  static const Scratch scratch;
  return scratch.path();
}

bool IsTargetFolder(const std::string& name) {
  for (size_t i = 0; i < kTargetCount; ++i) {
    if (name == kTargets[i].name) return true;
  }
  return false;
}

void EmptyFolder(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

std::vector<std::string> ListFolder(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  Check(static_cast<bool>(out), "the scratch file can be written");
}

}  // namespace fuzz
