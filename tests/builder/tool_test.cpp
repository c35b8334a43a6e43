// `orvsfx build`, `list` and `extract` as a user runs them: exit codes,
// what they print, what they leave on disk, and that a damaged setup file is
// refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/container/test_support.h"
#include "tools/builder.h"
#include "tools/commands.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadBytes;
using testsupport::SampleInputs;
using testsupport::TempDir;
using testsupport::WriteBytes;
using testsupport::WriteSampleInputs;

namespace fs = std::filesystem;

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

CommandRun RunCommand(int (*command)(int, char**), const std::vector<std::string>& args) {
  std::vector<std::string> owned(args);
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = command(static_cast<int>(owned.size()), argv.data());
  CommandRun run{status, "", ""};
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

std::string KeyFile() {
  return ORVSFX_DEV_PRIVATE_KEY_FILE;
}

// `orvsfx build` over the sample inputs, into dir/name.
CommandRun BuildSample(const TempDir& dir, const std::string& name) {
  return RunCommand(
      CmdBuild,
      {"build", "--stub", (dir / "stub.exe").string(), "--setup", (dir / "setup.exe").string(),
       "--file", (dir / "data.txt").string(), "--plain", (dir / "raw.bin").string(), "--text",
       (dir / "readme.txt").string(), "--cmdline", "/s %CMDLINE% /tmp \"%TMPPATH%\"", "--key",
       KeyFile(), "-o", (dir / name).string(), "--allow-development-keys"});
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override { in_ = WriteSampleInputs(dir_.path()); }
  TempDir dir_;
  SampleInputs in_;
};

TEST_F(ToolTest, BuildWritesWhatTheLibraryBuildsAndWarnsAboutDevelopmentKeys) {
  const CommandRun run = BuildSample(dir_, "built.exe");

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("DEVELOPMENT key set"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "built.exe"), testsupport::BuildOrDie(in_.spec));
  EXPECT_EQ(BuildSample(dir_, "again.exe").status, 0);
  EXPECT_EQ(ReadBytes(dir_ / "again.exe"), ReadBytes(dir_ / "built.exe"));
}

TEST_F(ToolTest, BuildUsageErrorsGiveStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"build"},
      {"build", "--stub", "a", "--setup", "b", "--cmdline", "", "-o", "out"},  // no --key
      {"build", "--stub", "a", "--setup", "b", "--cmdline", "", "--key", "k", "-o", "o", "--slot",
       "3"},
      {"build", "--stub", "a", "--setup", "b", "--cmdline", "", "--key", "k", "-o", "o", "--packer",
       "bzip2"},
      {"build", "--bogus", "x"},
      {"build", "--stub"},
  };
  for (const auto& args : cases) {
    const CommandRun run = RunCommand(CmdBuild, args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_NE(run.err.find("usage: orvsfx build"), std::string::npos);
  }
}

TEST_F(ToolTest, FailedBuildLeavesTheOutputAlone) {
  WriteBytes(dir_ / "built.exe", testsupport::BytesOf("previous"));
  const fs::path missing = dir_ / "missing.bin";
  const std::vector<std::string> before = dir_.List();

  const CommandRun bad =
      RunCommand(CmdBuild, {"build", "--stub", (dir_ / "stub.exe").string(), "--setup",
                            (dir_ / "setup.exe").string(), "--file", missing.string(), "--cmdline",
                            "", "--key", KeyFile(), "-o", (dir_ / "built.exe").string(),
                            "--allow-development-keys"});
  const CommandRun badKey =
      RunCommand(CmdBuild, {"build", "--stub", (dir_ / "stub.exe").string(), "--setup",
                            (dir_ / "setup.exe").string(), "--cmdline", "", "--key",
                            (dir_ / "data.txt").string(), "-o", (dir_ / "built.exe").string()});

  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("missing.bin"), std::string::npos) << bad.err;
  EXPECT_EQ(badKey.status, 1);
  EXPECT_NE(badKey.err.find("orvsfx build: "), std::string::npos) << badKey.err;
  EXPECT_EQ(ReadBytes(dir_ / "built.exe"), testsupport::BytesOf("previous"));
  EXPECT_EQ(dir_.List(), before);
}

TEST_F(ToolTest, ListPrintsTemplateRecordAndEntries) {
  ASSERT_EQ(BuildSample(dir_, "built.exe").status, 0);
  BuildLayout layout;
  testsupport::BuildOrDie(in_.spec, &layout);
  const std::string main = std::to_string(layout.container.mainOffset);

  const CommandRun table = RunCommand(CmdList, {"list", (dir_ / "built.exe").string()});
  const CommandRun json = RunCommand(CmdList, {"list", (dir_ / "built.exe").string(), "--json"});

  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("template: /s %CMDLINE% /tmp \"%TMPPATH%\""), std::string::npos);
  EXPECT_NE(
      table.out.find("offset " + main + ", length " + std::to_string(layout.container.mainLength)),
      std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("entries: 4"), std::string::npos);
  for (const char* line : {"2001-09-09T01:46:40Z  setup.exe", "2004-11-09T11:33:20Z  data.txt",
                           "2008-01-10T21:20:00Z  raw.bin", "2011-03-13T07:06:40Z  readme.txt"}) {
    EXPECT_NE(table.out.find(line), std::string::npos) << line << "\n" << table.out;
  }
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"template\": \"/s %CMDLINE% /tmp \\\"%TMPPATH%\\\"\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"name\": \"setup.exe\", \"offset\": " + main), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"time\": \"2011-03-13T07:06:40Z\"}\n  ]\n}"), std::string::npos)
      << json.out;
}

TEST_F(ToolTest, ExtractWritesWhatTheStubWouldIntoANewFolder) {
  ASSERT_EQ(BuildSample(dir_, "built.exe").status, 0);

  const CommandRun run =
      RunCommand(CmdExtract, {"extract", (dir_ / "built.exe").string(), (dir_ / "out").string()});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      TempDir::ListDir(dir_ / "out"),
      std::vector<std::string>({"data.txt", "raw.bin", "readme.txt", "setup.exe", "setup.ovr"}));
  EXPECT_EQ(ReadBytes(dir_ / "out" / "setup.ovr"), in_.setup);
  EXPECT_EQ(ReadBytes(dir_ / "out" / "raw.bin"), in_.plain);
  EXPECT_EQ(testsupport::TimesOf(dir_ / "out" / "raw.bin").modification, in_.plainTime);
}

// Any change to a record, the container or the trailer is caught by the
// signature check before a single file is written.
TEST_F(ToolTest, TamperedFileIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(BuildSample(dir_, "built.exe").status, 0);
  const Bytes built = ReadBytes(dir_ / "built.exe");
  BuildLayout layout;
  testsupport::BuildOrDie(in_.spec, &layout);
  const std::vector<ContainerEntry>& e = layout.container.entries;
  const struct {
    const char* what;
    size_t at;
  } cases[] = {
      {"stub image", 2},
      {"stub's block", in_.stub.size() + 10},
      {"setup program record", e[0].offset + 30},
      {"packaged file's block", e[1].offset + e[1].length - 20},
      {"plain record", e[2].offset + 5},
      {"text record", e[3].offset + 3},
      {"text signature block", e[3].offset + e[3].length - 50},
      {"container", layout.containerOffset + 40},
      {"trailer offset", layout.signedEnd - 20},
      {"trailer magic", layout.signedEnd - 5},
      {"final block", built.size() - 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = built;
    bad[c.at] ^= 0x01;
    WriteBytes(dir_ / "bad.exe", bad);
    const fs::path out = dir_ / "out";
    fs::remove_all(out);

    const CommandRun list = RunCommand(CmdList, {"list", (dir_ / "bad.exe").string()});
    const CommandRun run =
        RunCommand(CmdExtract, {"extract", (dir_ / "bad.exe").string(), out.string()});

    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("error 536870923 (0x2000000B)"), std::string::npos) << list.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("orvsfx extract: opening the archive failed: error 1006 (0x000003EE)"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(out));
    EXPECT_TRUE(TempDir::ListDir(out).empty());
  }
}

}  // namespace
