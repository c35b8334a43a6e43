// The orvsfx subcommands. Each gets argv starting at its own name and returns
// the process exit status: 0 success, 1 failure of the work, 2 bad usage.
// Messages go to stderr, results to stdout.
#ifndef ORVSFX_TOOLS_COMMANDS_H
#define ORVSFX_TOOLS_COMMANDS_H

int CmdKeygen(int argc, char** argv);
int CmdSign(int argc, char** argv);
int CmdVerify(int argc, char** argv);
int CmdBuild(int argc, char** argv);
int CmdList(int argc, char** argv);
int CmdExtract(int argc, char** argv);

#endif  // ORVSFX_TOOLS_COMMANDS_H
