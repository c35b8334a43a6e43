// The benchmark's setup program, and Wine's start-up for comparison.
//
// Without options it is a GUI program that starts the way the stub starts
// (the common controls initialised, so user32 and comctl32 are loaded and the
// desktop is reached) and ends at once with exit code 0: a timed run of the
// stub then measures the stub and not its child.
//
//   /spawn  first starts its own file once more (without options) and waits
//           for that copy: Wine's start-up for a program that starts one
//           child, which is the least a run of the stub costs.
//   /stay   stays until it is killed, with a hidden window: keeps Wine's
//           desktop process alive between the timed runs, as a desktop is
//           on a real system.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cwchar>

namespace {

bool SpawnSelfAndWait() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t line[MAX_PATH + 2];
  swprintf(line, MAX_PATH + 2, L"\"%ls\"", self);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(self, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  InitCommonControls();
  if (!cmdLine) cmdLine = const_cast<PWSTR>(L"");
  if (wcsstr(cmdLine, L"/stay")) {
    // Wine ends its desktop process a little after the last window is gone;
    // a hidden window keeps it.
    CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
  }
  if (wcsstr(cmdLine, L"/spawn") && !SpawnSelfAndWait()) return 1;
  return 0;
}
