#include "tools/run_program.h"

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/gen_file.h"
#include "tools/host_files.h"
#include "tools/tool_errors.h"

#ifdef _WIN32
#include <windows.h>

#include "base/win_handles.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/posix_handles.h"

extern char** environ;
#endif

std::wstring QuoteWindowsArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

#ifdef _WIN32

namespace {

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program's full path: a name with a folder part as it is, a bare name
// from the PATH folders (".exe" added when the name has no extension).
bool FindProgram(const std::wstring& name, std::wstring* path) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    *path = name;
    if (IsFile(name)) return true;
    if (name.find(L'.', name.find_last_of(L"\\/:") + 1) != std::wstring::npos) return false;
    *path = name + L".exe";
    return IsFile(*path);
  }
  const bool hasExtension = name.find(L'.') != std::wstring::npos;
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring folders(size, L'\0');
  if (!size || GetEnvironmentVariableW(L"PATH", &folders[0], size) != size - 1) return false;
  folders.resize(size - 1);
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(L';', start);
    if (end == std::wstring::npos) end = folders.size();
    std::wstring folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (folder.empty()) continue;  // an empty entry would mean the current folder
    if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
    *path = folder + name;
    if (IsFile(*path)) return true;
    if (!hasExtension && IsFile(*path + L".exe")) {
      *path += L".exe";
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t RunProgram(const std::vector<std::string>& args, const std::string& outputPath,
                    int* exitCode, std::string* error) {
  if (args.empty()) return Fail(error, orverr::kInvalidParameter, "no program to run");
  const std::wstring name = WidePathFromArg(args[0].c_str());
  if (name.find(L'"') != std::wstring::npos) {
    return Fail(error, orverr::kInvalidParameter, "program name '" + args[0] + "' holds a '\"'");
  }
  std::wstring program;
  if (!FindProgram(name, &program)) {
    return Fail(error, orverr::kFileNotFound, "program '" + args[0] + "' not found");
  }
  // The program's own name goes in quotes without escapes: that is how
  // CreateProcess and the run time read the first word.
  std::wstring commandLine = L"\"" + program + L"\"";
  for (size_t i = 1; i < args.size(); ++i) {
    commandLine += L' ';
    commandLine += QuoteWindowsArgument(WidePathFromArg(args[i].c_str()));
  }

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  CFileHandle output(CreateFileW(WidePathFromArg(outputPath.c_str()).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
  if (!output) {
    const DWORD code = GetLastError();
    return Fail(error, code, "cannot create '" + outputPath + "': " + ResultText(code));
  }
  CFileHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (!input) {
    const DWORD code = GetLastError();
    return Fail(error, code, "cannot open NUL: " + ResultText(code));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    const DWORD code = GetLastError();
    return Fail(error, code, "cannot start '" + args[0] + "': " + ResultText(code));
  }
  CHandle thread(process.hThread);
  CHandle child(process.hProcess);
  DWORD status = 0;
  if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.get(), &status)) {
    const DWORD code = GetLastError();
    return Fail(error, code, "cannot wait for '" + args[0] + "': " + ResultText(code));
  }
  *exitCode = static_cast<int>(status);
  return 0;
}

#else

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  int init = posix_spawn_file_actions_init(&actions);
  SpawnActions() = default;
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (init == 0) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

uint32_t RunProgram(const std::vector<std::string>& args, const std::string& outputPath,
                    int* exitCode, std::string* error) {
  if (args.empty()) return Fail(error, orverr::kInvalidParameter, "no program to run");
  // Opened here rather than by the spawn's file actions, so that a folder
  // that cannot take the file is told apart from a program that is missing.
  CFd output(open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!output) {
    // A missing folder is not a missing program.
    const int code = errno;
    return Fail(error, code == ENOENT ? orverr::kPathNotFound : ErrnoToWin32(code),
                "cannot create '" + outputPath + "': " + std::strerror(code));
  }
  SpawnActions spawn;
  int r = spawn.init;
  if (!r) r = posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  if (!r) r = posix_spawn_file_actions_adddup2(&spawn.actions, output.get(), 1);
  if (!r) r = posix_spawn_file_actions_adddup2(&spawn.actions, output.get(), 2);
  if (r) return FailErrno(error, r, "cannot spawn");

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  r = posix_spawnp(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ);
  if (r == ENOENT) {
    return Fail(error, orverr::kFileNotFound, "program '" + args[0] + "' not found");
  }
  if (r) return FailErrno(error, r, "cannot start '" + args[0] + "'");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return FailErrno(error, "cannot wait for '" + args[0] + "'");
  }
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

#endif
