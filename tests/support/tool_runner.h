// Runs the real orvsfx program, as a user does, and captures what it did:
// its exit status, stdout and stderr (through files: under Wine a pipe stays
// open as long as the wineserver that inherited it lives on). In the Windows
// trees the tests themselves run under Wine and start orvsfx.exe there.
//
//   const ToolRun run = RunTool({"list", file, "--json"});
//   EXPECT_EQ(run.status, 0) << run.err;
//
// Its output is read as text: on Windows a CR LF line end reads as LF.
// The program reads nothing (stdin is the null device) and inherits the
// environment and the current folder. `memoryLimit` caps the child's address
// space in bytes (natively only; 0: no cap), so allocation fails in it.
#ifndef ORVSFX_TESTS_SUPPORT_TOOL_RUNNER_H
#define ORVSFX_TESTS_SUPPORT_TOOL_RUNNER_H

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

struct ToolRun {
  int status = -1;  // natively 128 + the signal's number when a signal ended it
  std::string out;
  std::string err;
};

struct ToolRunOptions {
  size_t memoryLimit = 0;
};

// args[0] is the command ("build", "list", ...), as after the program's name.
ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// The program RunTool starts.
std::string ToolPath();

}  // namespace testsupport

#endif  // ORVSFX_TESTS_SUPPORT_TOOL_RUNNER_H
