// orvsfx-stub.exe: the entry point only makes the process safe to run from a
// download folder and hands over to the run sequence.
#include <windows.h>

#include "base/win_handles.h"
#include "launcher/run_sequence.h"

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// The stub runs with administrator rights from wherever it was downloaded:
// libraries are taken from the system folder only, never from beside the
// stub or the current folder. Systems without the call lack the attack's
// remedy anyway and go on as they are.
void HardenProcess() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32) {
    auto setDirs = LookUpFunction<SetDefaultDllDirectoriesFn>(kernel32, "SetDefaultDllDirectories");
    if (setDirs) setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR cmdLine, int) {
  HardenProcess();
  return static_cast<int>(RunSetup(instance, cmdLine));
}
