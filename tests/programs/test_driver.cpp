// Starts the stub the way a user or an installer framework does and reports,
// machine-readably, what happened: the full 32-bit exit code (Wine hands
// Linux only its low 8 bits), every error box the stub showed (caption and
// text, read from the real dialog, then closed with its OK button), whether
// the progress window was seen, and which working folders are left.
//
// usage: test_driver [options] STUB [ARGS]
//   STUB is started with the command line "STUB" or "STUB" ARGS (one space).
//   --env NAME=VALUE     set in the stub's environment
//   --unset NAME         removed from the stub's environment
//   --precreate LETTERS  create the stub's working folders for these letters
//                        before it runs (predicted from its main thread id)
//   --pending LETTERS    the same, but each folder is marked for deletion and
//                        held open until the stub has ended: a folder that is
//                        still being deleted
//   --watch-window       poll often for the progress window
//   --timeout-ms N       kill the stub after N ms (default 120000)
//
// Report on stdout, one "key=value" per line, line feeds in values as "\n":
//   ownfolder=<short folder of STUB>    what the stub passes as %SRCPATH%
//   workdir=<temp>\_or_sfx.tm~?NNNNN   the name the stub's folders take
//   box1.caption=... box1.text=...      for each box, in order
//   boxes=N  window=seen|none  windowms=<ms between first and last sighting>
//   leftover=<letters of folders still there>|none
//   exit=0x........ (or exit=timeout)
// Exit status: 0 when the report is complete, 2 for bad usage or no start.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "utf8.h"

namespace {

struct Options {
  std::vector<std::pair<std::wstring, std::wstring>> env;
  std::vector<std::wstring> unset;
  std::wstring precreate;
  std::wstring pending;
  bool watchWindow = false;
  DWORD timeoutMs = 120000;
  std::wstring stub;
  bool hasArgs = false;
  std::wstring args;
};

void Print(const std::wstring& key, const std::wstring& value) {
  std::wstring line = key + L"=";
  for (wchar_t c : value) {
    if (c == L'\n') {
      line += L"\\n";
    } else if (c == L'\r') {
      line += L"\\r";
    } else {
      line += c;
    }
  }
  line += L"\n";
  const std::string s = Utf8(line);
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}

bool ParseArgs(int argc, wchar_t** argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--env" && i + 1 < argc) {
      std::wstring kv = argv[++i];
      size_t eq = kv.find(L'=');
      if (eq == std::wstring::npos) return false;
      o.env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == L"--unset" && i + 1 < argc) {
      o.unset.push_back(argv[++i]);
    } else if (a == L"--precreate" && i + 1 < argc) {
      o.precreate = argv[++i];
    } else if (a == L"--pending" && i + 1 < argc) {
      o.pending = argv[++i];
    } else if (a == L"--watch-window") {
      o.watchWindow = true;
    } else if (a == L"--timeout-ms" && i + 1 < argc) {
      o.timeoutMs = static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10));
    } else {
      break;
    }
  }
  if (i >= argc) return false;
  o.stub = argv[i++];
  if (i < argc) {
    o.hasArgs = true;
    o.args = argv[i++];
  }
  return i == argc;
}

// The temporary folder the stub will pick: TEMP, else TMP, else C:\TEMP, and
// C:\TEMP too when the chosen one does not exist.
std::wstring StubTempDir() {
  wchar_t buf[MAX_PATH] = {};
  std::wstring dir;
  for (const wchar_t* name : {L"TEMP", L"TMP"}) {
    DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      dir = buf;
      break;
    }
  }
  if (dir.empty() || (GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES &&
                      GetLastError() != ERROR_ACCESS_DENIED)) {
    dir = L"C:\\TEMP";
  }
  if (dir.back() != L'\\') dir += L'\\';
  return dir;
}

std::wstring WorkDirName(const std::wstring& temp, DWORD threadId, wchar_t letter) {
  wchar_t tail[32];
  swprintf(tail, 32, L"_or_sfx.tm~%lc%05lu", static_cast<wint_t>(letter),
           static_cast<unsigned long>(threadId % 100000));
  return temp + tail;
}

// A new folder marked for deletion and held open, so it goes only when the
// handle is closed.
HANDLE MarkedForDeletion(const std::wstring& dir) {
  CreateDirectoryW(dir.c_str(), nullptr);
  HANDLE h =
      CreateFileW(dir.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
  return h;
}

// The stub and every process it started, directly or not.
std::set<DWORD> ProcessTree(DWORD root) {
  std::set<DWORD> tree{root};
  std::vector<std::pair<DWORD, DWORD>> all;  // (pid, parent)
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
      all.emplace_back(pe.th32ProcessID, pe.th32ParentProcessID);
    }
    CloseHandle(snap);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all) {
      if (tree.count(p.second) && !tree.count(p.first)) {
        tree.insert(p.first);
        grew = true;
      }
    }
  }
  return tree;
}

struct Watch {
  DWORD stubPid = 0;
  std::set<HWND> boxesSeen;
  int boxes = 0;
  bool windowSeen = false;
  ULONGLONG windowFirst = 0, windowLast = 0;  // tick counts of the first and last sighting
};

DWORD WindowPid(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid;
}

std::wstring WindowText(HWND w) {
  wchar_t buf[4096] = {};
  if (w) GetWindowTextW(w, buf, 4096);
  return buf;
}

void CheckBoxes(Watch& watch) {
  std::set<DWORD> tree;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
       w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
    if (!IsWindowVisible(w) || watch.boxesSeen.count(w)) continue;
    if (tree.empty()) tree = ProcessTree(watch.stubPid);
    if (!tree.count(WindowPid(w))) continue;
    watch.boxesSeen.insert(w);
    ++watch.boxes;
    std::wstring key = L"box" + std::to_wstring(watch.boxes);
    Print(key + L".caption", WindowText(w));
    Print(key + L".text", WindowText(GetDlgItem(w, 0xFFFF)));
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(GetDlgItem(w, IDOK), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  }
}

void CheckWindow(Watch& watch) {
  std::set<DWORD> tree;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"AniProgressClass", nullptr); w;
       w = FindWindowExW(nullptr, w, L"AniProgressClass", nullptr)) {
    if (tree.empty()) tree = ProcessTree(watch.stubPid);
    if (!tree.count(WindowPid(w))) continue;
    watch.windowLast = GetTickCount64();
    if (!watch.windowSeen) watch.windowFirst = watch.windowLast;
    watch.windowSeen = true;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" as it is: the report is read on Linux
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    fputs(
        "usage: test_driver [--env N=V] [--unset N] [--precreate LETTERS] [--pending LETTERS]"
        " [--watch-window] [--timeout-ms N] STUB [ARGS]\n",
        stderr);
    return 2;
  }
  for (const auto& kv : o.env) SetEnvironmentVariableW(kv.first.c_str(), kv.second.c_str());
  for (const auto& n : o.unset) SetEnvironmentVariableW(n.c_str(), nullptr);

  std::wstring cmd = L"\"" + o.stub + L"\"";
  if (o.hasArgs) cmd += L" " + o.args;
  std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
  cmdBuf.push_back(L'\0');
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(o.stub.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                      nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "test_driver: cannot start the stub: error %lu\n", GetLastError());
    return 2;
  }

  wchar_t shortPath[MAX_PATH] = {};
  DWORD n = GetShortPathNameW(o.stub.c_str(), shortPath, MAX_PATH);
  std::wstring own = n > 0 && n < MAX_PATH ? shortPath : o.stub;
  Print(L"ownfolder", own.substr(0, own.find_last_of(L'\\')));
  const std::wstring temp = StubTempDir();
  Print(L"workdir", WorkDirName(temp, pi.dwThreadId, L'?'));
  for (wchar_t letter : o.precreate) {
    CreateDirectoryW(WorkDirName(temp, pi.dwThreadId, letter).c_str(), nullptr);
  }
  std::vector<HANDLE> pending;
  for (wchar_t letter : o.pending) {
    HANDLE h = MarkedForDeletion(WorkDirName(temp, pi.dwThreadId, letter));
    if (h != INVALID_HANDLE_VALUE) pending.push_back(h);
  }

  Watch watch;
  watch.stubPid = pi.dwProcessId;
  ResumeThread(pi.hThread);
  const DWORD step = o.watchWindow ? 5 : 20;
  const ULONGLONG deadline = GetTickCount64() + o.timeoutMs;
  DWORD wait;
  do {
    wait = WaitForSingleObject(pi.hProcess, step);
    CheckBoxes(watch);
    if (o.watchWindow) CheckWindow(watch);
  } while (wait == WAIT_TIMEOUT && GetTickCount64() < deadline);

  Print(L"boxes", std::to_wstring(watch.boxes));
  Print(L"window", watch.windowSeen ? L"seen" : L"none");
  Print(L"windowms", std::to_wstring(watch.windowLast - watch.windowFirst));
  for (HANDLE h : pending) CloseHandle(h);
  std::wstring left;
  for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
    if (o.precreate.find(letter) != std::wstring::npos) continue;
    if (GetFileAttributesW(WorkDirName(temp, pi.dwThreadId, letter).c_str()) !=
        INVALID_FILE_ATTRIBUTES) {
      left += letter;
    }
  }
  Print(L"leftover", left.empty() ? L"none" : left);
  if (wait == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    Print(L"exit", L"timeout");
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    wchar_t hex[16];
    swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(code));
    Print(L"exit", hex);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
