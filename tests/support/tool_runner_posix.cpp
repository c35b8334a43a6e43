#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/unique.h"
#include "tests/support/tool_runner.h"

namespace testsupport {

namespace {

std::string ReadAll(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions& options) {
  ToolRun run;
  CStdioFile out(std::tmpfile()), err(std::tmpfile());
  if (!out || !err) {
    run.err = "tool runner: no temporary file";
    return run;
  }
  const std::string tool = ToolPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(fileno(out.get()), 1) < 0 ||
        dup2(fileno(err.get()), 2) < 0) {
      _exit(125);
    }
    if (options.memoryLimit) {
      const struct rlimit limit = {options.memoryLimit, options.memoryLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) {
    run.err = "tool runner: fork failed";
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadAll(out.get());
  run.err = ReadAll(err.get());
  return run;
}

}  // namespace testsupport
