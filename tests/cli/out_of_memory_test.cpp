// The program ends on an exception with one line and status 1, never with
// the run time's abort: here memory runs out while `build` reads an input
// larger than the address space it may use.
#include <gtest/gtest.h>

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
TEST(OutOfMemoryTest, DISABLED_BuildEndsWithOneLine) {}
#else
TEST(OutOfMemoryTest, BuildEndsWithOneLine) {
  TempDir dir;
  const testsupport::SampleInputs in = testsupport::WriteSampleInputs(dir.path());
  // Sparse: takes no disk, but the builder reads it whole.
  const fs::path big = dir / "big.bin";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 400u << 20);
  ToolRunOptions options;
  options.memoryLimit = 256u << 20;
  const ToolRun run = RunTool(
      {"build", "--stub", (dir / "stub.exe").string(), "--setup", (dir / "setup.exe").string(),
       "--file", big.string(), "--key", ORVSFX_DEV_PRIVATE_KEY_FILE, "-o",
       (dir / "out.exe").string(), "--allow-development-keys"},
      options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("\norvsfx: std::bad_alloc\n"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}
#endif

}  // namespace
