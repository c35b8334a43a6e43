// keygen, sign and verify.
#include <cstdio>

#include "tools/commands.h"

int CmdKeygen(int, char**) { std::fprintf(stderr, "orvsfx keygen: not built yet\n"); return 1; }
int CmdSign(int, char**) { std::fprintf(stderr, "orvsfx sign: not built yet\n"); return 1; }
int CmdVerify(int, char**) { std::fprintf(stderr, "orvsfx verify: not built yet\n"); return 1; }
