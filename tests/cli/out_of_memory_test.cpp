// Memory under a cap on the address space: the builder streams its inputs,
// so an input larger than the cap builds; and when memory does run out (a
// stub it must hold whole) the program ends with one line and status 1,
// never with the run time's abort, and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/support.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;

using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::ToolRun;
using testsupport::ToolRunOptions;

#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
// No cap on a child's address space there (the sanitizer reserves terabytes).
TEST(OutOfMemoryTest, DISABLED_InputLargerThanTheCapBuilds) {}
TEST(OutOfMemoryTest, DISABLED_BuildEndsWithOneLine) {}
#else
constexpr uint64_t kCap = 256u << 20;

// Sparse: takes no disk.
fs::path SparseFile(const fs::path& path, uint64_t size) {
  { std::ofstream(path, std::ios::binary); }
  fs::resize_file(path, size);
  return path;
}

bool LeftTemporaryFiles(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

struct CapCase {
  const char* packer;
  const char* level;
  const char* jobs;
};

class InputLargerThanTheCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(InputLargerThanTheCap, Builds) {
  TempDir dir;
  const testsupport::SampleInputs in = testsupport::WriteSampleInputs(dir.path());
  const fs::path big = SparseFile(dir / "big.bin", 400u << 20);
  ToolRunOptions options;
  options.memoryLimit = kCap;
  const ToolRun run = RunTool(
      {"build", "--stub", (dir / "stub.exe").string(), "--setup", (dir / "setup.exe").string(),
       "--file", big.string(), "--key", ORVSFX_DEV_PRIVATE_KEY_FILE, "-o",
       (dir / "out.exe").string(), "--allow-development-keys", "--packer", GetParam().packer,
       "--level", GetParam().level, "--jobs", GetParam().jobs},
      options);
  ASSERT_EQ(run.status, 0) << run.err;
  const ToolRun list = RunTool({"list", (dir / "out.exe").string()});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("big.bin"), std::string::npos) << list.out;
  EXPECT_FALSE(LeftTemporaryFiles(dir.path()));
}

// The LZMA case at the fast level and on one thread: its encoder's tables
// (about 110 MiB) fit under the cap beside the program and one thread's
// malloc arena; the normal level's alone take about 200 MiB.
INSTANTIATE_TEST_SUITE_P(Packers, InputLargerThanTheCap,
                         ::testing::Values(CapCase{"zlib", "normal", "2"},
                                           CapCase{"zlib", "max", "2"},
                                           CapCase{"lzma", "fast", "1"}),
                         [](const ::testing::TestParamInfo<CapCase>& info) {
                           return std::string(info.param.packer) + "_" + info.param.level;
                         });

TEST(OutOfMemoryTest, BuildEndsWithOneLine) {
  TempDir dir;
  const testsupport::SampleInputs in = testsupport::WriteSampleInputs(dir.path());
  // The stub is the one input the builder holds whole.
  const fs::path big = SparseFile(dir / "big-stub.exe", 400u << 20);
  ToolRunOptions options;
  options.memoryLimit = kCap;
  const ToolRun run = RunTool(
      {"build", "--stub", big.string(), "--setup", (dir / "setup.exe").string(), "--key",
       ORVSFX_DEV_PRIVATE_KEY_FILE, "-o", (dir / "out.exe").string(), "--allow-development-keys"},
      options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("\norvsfx: std::bad_alloc\n"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
  EXPECT_FALSE(LeftTemporaryFiles(dir.path()));
}
#endif

}  // namespace
