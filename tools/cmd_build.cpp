// build, list and extract.
#include <cstdio>

#include "tools/commands.h"

int CmdBuild(int, char**) { std::fprintf(stderr, "orvsfx build: not built yet\n"); return 1; }
int CmdList(int, char**) { std::fprintf(stderr, "orvsfx list: not built yet\n"); return 1; }
int CmdExtract(int, char**) { std::fprintf(stderr, "orvsfx extract: not built yet\n"); return 1; }
