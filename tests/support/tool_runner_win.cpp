#include <windows.h>

#include "base/win_handles.h"
#include "tests/support/tool_runner.h"
#include "tools/host_files.h"
#include "tools/run_program.h"

namespace testsupport {

namespace {

// A file removed when its handle closes, inheritable by the child.
CFileHandle CaptureFile() {
  wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"orv", 0, path)) {
    return CFileHandle();
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CFileHandle(CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// The program writes its text in the run time's text mode; read back as text
// (CR LF as LF), as the tests compare it.
std::string ReadAll(HANDLE file) {
  std::string raw, text;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) raw.append(buffer, n);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r' || i + 1 >= raw.size() || raw[i + 1] != '\n') text.push_back(raw[i]);
  }
  return text;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions&) {
  ToolRun run;
  CFileHandle out = CaptureFile(), err = CaptureFile();
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  CFileHandle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  if (!out || !err || !in) {
    run.err = "tool runner: cannot make the capture files";
    return run;
  }
  const std::wstring tool = WidePathFromArg(ToolPath().c_str());
  std::wstring commandLine = L"\"" + tool + L"\"";
  for (const std::string& a : args)
    commandLine += L" " + QuoteWindowsArgument(WidePathFromArg(a.c_str()));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(tool.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    run.err = "tool runner: cannot start the tool, error " + std::to_string(GetLastError());
    return run;
  }
  CHandle thread(process.hThread), child(process.hProcess);
  DWORD status = 0;
  WaitForSingleObject(child.get(), INFINITE);
  GetExitCodeProcess(child.get(), &status);
  run.status = static_cast<int>(status);
  run.out = ReadAll(out.get());
  run.err = ReadAll(err.get());
  return run;
}

}  // namespace testsupport
