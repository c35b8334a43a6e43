// The orvsfx subcommands. Each gets argv starting at its own name and returns
// the process exit status: 0 success, 1 failure of the work, 2 bad usage.
// Messages go to stderr, results to stdout.
#ifndef ORVSFX_TOOLS_COMMANDS_H
#define ORVSFX_TOOLS_COMMANDS_H

#include <cstring>

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

inline bool IsHelp(const char* arg) {
  return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h");
}

// A key slot for a binary block: "0", "1" or "2", the slots the stub tries
// for such blocks (slot 3 only verifies text blocks).
inline bool ParseBinaryBlockSlot(const char* text, int* slot) {
  if (std::strlen(text) != 1 || text[0] < '0' || text[0] > '2') return false;
  *slot = text[0] - '0';
  return true;
}

#include <string>

// "x86" or "x64", the architectures of the installed stubs.
bool ParseStubArch(const std::string& text);

// The installed stub of `arch` (tools/stub_image.h); "" and a message with
// what to do when it is not there.
std::string FindInstalledStub(const std::string& arch, std::string* error);

int CmdKeygen(int argc, char** argv);
int CmdSign(int argc, char** argv);
int CmdVerify(int argc, char** argv);
int CmdBuild(int argc, char** argv);
int CmdStub(int argc, char** argv);
int CmdList(int argc, char** argv);
int CmdExtract(int argc, char** argv);

#endif  // ORVSFX_TOOLS_COMMANDS_H
