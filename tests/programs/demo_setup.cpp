// The demo's setup program: shows what a setup program gets from the stub.
// The stub runs it from its working folder with the container's command
// line, ending in /srcpath "<folder of the setup file>". As a GUI program it
// has no console, so it writes its view to orvsfx-demo-report.txt in that
// folder (the working folder is removed once it ends), and exits with 0.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "utf8.h"

namespace {

std::string FirstLine(const std::wstring& path) {
  std::string line;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[256] = {};
    if (fgets(buf, sizeof buf, f)) line = buf;
    fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring srcpath;
  for (int i = 1; argv && i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"/srcpath") srcpath = argv[i + 1];
  }

  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\'));

  std::string r = "  command line   " + Utf8(GetCommandLineW()) + "\n";
  for (int i = 1; argv && i < argc; ++i) {
    r += "  argument " + std::to_string(i) + "     " + Utf8(argv[i]) + "\n";
  }
  r += "  running as     " + Utf8(exe) + "\n";
  r += "  files beside it:\n";
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      char size[32];
      snprintf(size, sizeof size, "%10llu bytes  ",
               (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
      r += std::string("    ") + size + Utf8(name) + "\n";
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  r += "  hello.txt says \"" + FirstLine(folder + L"\\hello.txt") + "\"\n";
  if (argv) LocalFree(argv);

  if (srcpath.empty()) return 1;
  if (FILE* f = _wfopen((srcpath + L"\\orvsfx-demo-report.txt").c_str(), L"wb")) {
    fwrite(r.data(), 1, r.size(), f);
    fclose(f);
  }
  return 0;
}
