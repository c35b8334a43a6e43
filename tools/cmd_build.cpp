// build, list and extract. list and extract run the stub's own code
// (OpenSelfExtractArchive, ExtractSetupProgram, ExtractFiles) and report its
// result numbers; build is the builder library behind a command line.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/file_entries.h"
#include "archive/progress_sink.h"
#include "base/errors.h"
#include "base/gen_file.h"
#include "format/setup_format.h"
#include "setup_file/setup_file.h"
#include "signature/signed_blocks.h"
#include "tools/authenticode.h"
#include "tools/builder.h"
#include "tools/commands.h"
#include "tools/signing.h"
#include "tools/tool_errors.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#endif

namespace {

const char kBuildUsage[] =
    "usage: orvsfx build --setup SETUP.exe[=NAME] --key PRIVATEKEYS -o OUT [options]\n"
    "\n"
    "Builds a signed setup file: the stub, the setup program (unpacked by the\n"
    "stub to setup.ovr and also stored as an ordinary file), the stored files\n"
    "and the container that lists them.\n"
    "\n"
    "  --cmdline TEMPLATE   the setup program's arguments (default %CMDLINE%: the\n"
    "                       stub's own), with %SRCPATH%, %TMPPATH%, %CMDLINE%\n"
    "  --arch x86|x64       the installed stub to use (default x86, which runs on\n"
    "                       every Windows); its keys are filled with the public\n"
    "                       halves of PRIVATEKEYS, so stub and signature agree\n"
    "  --stub STUB.exe      use this stub instead, as it is (a filled stub, or one\n"
    "                       built with -DORVSFX_PUBLIC_KEYS)\n"
    "  --file PATH[=NAME]   store a file as a package (repeatable)\n"
    "  --plain PATH[=NAME]  store a file's bytes as they are (repeatable), without\n"
    "                       the signed block every other record carries: a setup\n"
    "                       program that checks its files' blocks refuses it\n"
    "  --text PATH[=NAME]   store one text file followed by a text signature\n"
    "  --packer zlib|lzma   packer of every package (default zlib)\n"
    "  --slot N             key slot of the final block: 0, 1 or 2 (default 0)\n"
    "  --allow-development-keys\n"
    "                       a test build: accept a stub that embeds the development\n"
    "                       keys of tests/keys (never ship the result)\n"
    "\n"
    "STUB must be an orvsfx stub; its embedded key for the final block's slot must\n"
    "be the public half of the signing key of that slot; an installed stub that\n"
    "nobody filled is refused. The file is checked as that stub will check it\n"
    "before it is written.\n"
    "\n"
    "Authenticode (signed with osslsigncode, so that the stub's own check holds too):\n"
    "  --authenticode-cert FILE       code-signing certificate (chain), PEM or DER\n"
    "  --authenticode-key FILE        its private key\n"
    "  --authenticode-pass-file FILE  the key's password, read from FILE\n"
    "  --authenticode-description TEXT  description shown by Windows\n"
    "  --authenticode-url URL         URL of the description\n"
    "  --authenticode-timestamp URL   RFC 3161 time-stamp server\n"
    "  --osslsigncode PATH            the signer (default: osslsigncode from PATH)\n"
    "\n"
    "NAME defaults to the file's base name; PATH and NAME split at the last '='.\n"
    "Names and TEMPLATE are UTF-8 and must fit in ISO 8859-1. File times come\n"
    "from the inputs, or from SOURCE_DATE_EPOCH when it is set. The same inputs\n"
    "give the same bytes.\n";

const char kListUsage[] =
    "usage: orvsfx list FILE [--keys PUBLICKEYS] [--json]\n"
    "\n"
    "Checks the signature of a setup file as its stub does, with the keys that\n"
    "stub embeds (their fingerprint is printed), opens its container and prints\n"
    "the command-line template, the setup program's record and every stored\n"
    "file (name, offset, length, time in UTC). --keys pins the publisher's public\n"
    "keys: a file whose stub embeds other keys fails.\n";

const char kExtractUsage[] =
    "usage: orvsfx extract FILE DIR [--keys PUBLICKEYS]\n"
    "\n"
    "Does what the stub does before it runs anything: checks the signature with\n"
    "the keys the file's stub embeds (their fingerprint is printed; --keys pins\n"
    "the publisher's keys), opens the container, unpacks the setup program to\n"
    "DIR/setup.ovr and writes the stored files into DIR (created if missing).\n"
    "Runs nothing.\n";

int Usage(const char* text) {
  std::fputs(text, stderr);
  return kExitUsage;
}

int Failed(const char* command, const char* what, uint32_t code) {
  std::fprintf(stderr, "orvsfx %s: %s failed: %s\n", command, what, ResultText(code).c_str());
  return kExitFailed;
}

// ---- build ------------------------------------------------------------------

BuildInput ParseInput(const std::string& arg, StoreKind kind) {
  BuildInput input;
  input.kind = kind;
  const size_t eq = arg.find_last_of('=');
  input.path = eq == std::string::npos ? arg : arg.substr(0, eq);
  if (eq != std::string::npos) input.name = arg.substr(eq + 1);
  return input;
}

// The Authenticode options; false for any other option.
bool ParseAuthenticodeArg(const std::string& opt, const std::string& value,
                          AuthenticodeOptions* a) {
  std::string* target = opt == "--authenticode-cert"          ? &a->certPath
                        : opt == "--authenticode-key"         ? &a->keyPath
                        : opt == "--authenticode-pass-file"   ? &a->passPath
                        : opt == "--authenticode-description" ? &a->description
                        : opt == "--authenticode-url"         ? &a->url
                        : opt == "--authenticode-timestamp"   ? &a->timestampUrl
                        : opt == "--osslsigncode"             ? &a->signer
                                                              : nullptr;
  if (target) *target = value;
  return target != nullptr;
}

struct BuildArgs {
  BuildSpec spec;
  AuthenticodeOptions authenticode;
  bool haveAuthenticode = false;  // any option of it given
  std::string keyPath;
  std::string outPath;
  std::string arch;  // --arch: empty for the default
  bool haveSetup = false;
};

// Reads the arguments into *args; returns an error line, or "" when they are fine.
std::string ParseBuildArgs(int argc, char** argv, BuildArgs* args) {
  BuildSpec& spec = args->spec;
  spec.commandLine = "%CMDLINE%";
  int texts = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--allow-development-keys") {
      spec.allowDevelopmentKeys = true;
      continue;
    }
    if (i + 1 >= argc) return "option '" + opt + "' needs a value";
    const std::string value = argv[++i];
    if (opt == "--stub") {
      spec.stubPath = value;
    } else if (opt == "--arch") {
      if (!ParseStubArch(value)) return "--arch takes x86 or x64";
      args->arch = value;
    } else if (opt == "--setup") {
      spec.setup = ParseInput(value, StoreKind::kPackage);
      args->haveSetup = true;
    } else if (opt == "--file") {
      spec.files.push_back(ParseInput(value, StoreKind::kPackage));
    } else if (opt == "--plain") {
      spec.files.push_back(ParseInput(value, StoreKind::kPlain));
    } else if (opt == "--text") {
      spec.files.push_back(ParseInput(value, StoreKind::kText));
      if (++texts > 1) return "--text can be given once";
    } else if (opt == "--cmdline") {
      spec.commandLine = value;
    } else if (opt == "--key") {
      args->keyPath = value;
    } else if (opt == "--packer") {
      if (value == "zlib") {
        spec.packer = kPackageZlib;
      } else if (value == "lzma") {
        spec.packer = kPackageLzma;
      } else {
        return "unknown packer '" + value + "' (zlib or lzma)";
      }
    } else if (opt == "--slot") {
      if (!ParseBinaryBlockSlot(value.c_str(), &spec.finalSlot)) {
        return "--slot takes 0, 1 or 2 (the stub checks binary blocks with these slots)";
      }
    } else if (opt == "-o" || opt == "--output") {
      args->outPath = value;
    } else if (!ParseAuthenticodeArg(opt, value, &args->authenticode)) {
      return "unknown option '" + opt + "'";
    } else {
      args->haveAuthenticode = true;
    }
  }
  if (!spec.stubPath.empty() && !args->arch.empty()) {
    return "--arch chooses an installed stub; give either --arch or --stub";
  }
  if (!args->haveSetup) return "--setup is required";
  if (args->keyPath.empty()) return "--key is required";
  if (args->outPath.empty()) return "-o is required";
  if (args->haveAuthenticode &&
      (args->authenticode.certPath.empty() || args->authenticode.keyPath.empty())) {
    return "Authenticode signing needs --authenticode-cert and --authenticode-key";
  }
  return "";
}

}  // namespace

int CmdBuild(int argc, char** argv) {
  if (argc < 2) return Usage(kBuildUsage);
  if (IsHelp(argv[1])) return std::fputs(kBuildUsage, stdout), kExitOk;
  BuildArgs args;
  const std::string usageError = ParseBuildArgs(argc, argv, &args);
  if (!usageError.empty()) {
    std::fprintf(stderr, "orvsfx build: %s\n", usageError.c_str());
    return Usage(kBuildUsage);
  }
  std::string error;
  uint32_t r = ReadSourceDateEpoch(&args.spec.useFixedTime, &args.spec.fixedTime, &error);
  if (r) {
    std::fprintf(stderr, "orvsfx build: %s\n", error.c_str());
    return kExitFailed;
  }
  if (args.spec.stubPath.empty()) {
    args.spec.stubPath = FindInstalledStub(args.arch.empty() ? "x86" : args.arch, &error);
    if (args.spec.stubPath.empty()) {
      std::fprintf(stderr, "orvsfx build: %s\n", error.c_str());
      return kExitFailed;
    }
    args.spec.fillStubKeys = true;
  }
  PrivateKeySet keys;
  if ((r = LoadPrivateKeys(args.keyPath.c_str(), &keys, &error))) {
    std::fprintf(stderr, "orvsfx build: %s\n", error.c_str());
    return kExitFailed;
  }
  if (IsDevelopmentKeySet(keys)) {
    std::fprintf(stderr,
                 "orvsfx build: warning: signing with the DEVELOPMENT key set; its private "
                 "halves are public, so the result proves nothing. Never ship it.\n");
  }
  args.spec.keys = &keys;
  std::vector<uint8_t> out;
  BuildLayout layout;
  AuthenticodeReport report;
  if ((r = BuildSetupFile(args.spec, &out, &error, &layout)) ||
      (args.haveAuthenticode &&
       (r = AuthenticodeSignSetupFile(args.authenticode, keys, args.spec.finalSlot, layout,
                                      args.outPath, &out, &report, &error))) ||
      (r = WriteFileReplacing(args.outPath, out, &error))) {
    std::fprintf(stderr, "orvsfx build: %s\n", error.c_str());
    return kExitFailed;
  }
  std::printf("%s: %zu bytes, %zu stored files\n", args.outPath.c_str(), out.size(),
              args.spec.files.size() + 1);
  if (args.haveAuthenticode) {
    std::printf("%s: Authenticode certificate table of %" PRIu32 " bytes at offset %" PRIu32
                " (PE checksum left at %" PRIu32 ")\n",
                args.outPath.c_str(), report.tableSize, report.tableOffset, kFixedPeChecksum);
  }
  return kExitOk;
}

// ---- list -------------------------------------------------------------------

namespace {

// Names and the template hold code units 0..255 (and whatever a wide string
// can hold); shown as UTF-8.
std::string Utf8(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; p && *p; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// Seconds since 1970 as "YYYY-MM-DDThh:mm:ssZ" (proleptic Gregorian, UTC).
std::string IsoTime(int64_t t) {
  int64_t days = t / 86400;
  int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from a day count (H. Hinnant's algorithm).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  char text[96];
  std::snprintf(text, sizeof text,
                "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64
                "Z",
                year, month, day, secs / 3600, secs / 60 % 60, secs % 60);
  return text;
}

void PrintTable(const SfxContext& ctx) {
  std::printf("template: %s\n", Utf8(ctx.CommandLine()).c_str());
  std::printf("setup program record: offset %" PRIu32 ", length %" PRIu32 "\n",
              ctx.setupProgramOffset, ctx.setupProgramLength);
  std::printf("entries: %zu\n", ctx.entries.size());
  std::printf("  %10s  %10s  %-20s  %s\n", "offset", "length", "time (UTC)", "name");
  for (const FileEntry& e : ctx.entries) {
    std::printf("  %10" PRIu32 "  %10" PRIu32 "  %-20s  %s\n", e.offset, e.length,
                IsoTime(e.time).c_str(), Utf8(e.name).c_str());
  }
}

void PrintJson(const char* file, const std::string& fingerprint, const SfxContext& ctx) {
  std::printf("{\n  \"file\": %s,\n  \"keys\": %s,\n  \"template\": %s,\n",
              JsonString(file).c_str(), JsonString(fingerprint).c_str(),
              JsonString(Utf8(ctx.CommandLine())).c_str());
  std::printf("  \"setupProgram\": {\"offset\": %" PRIu32 ", \"length\": %" PRIu32 "},\n",
              ctx.setupProgramOffset, ctx.setupProgramLength);
  std::printf("  \"entries\": [");
  const char* sep = "\n";
  for (const FileEntry& e : ctx.entries) {
    std::printf(
        "%s    {\"name\": %s, \"offset\": %" PRIu32 ", \"length\": %" PRIu32 ", \"time\": %s}", sep,
        JsonString(Utf8(e.name)).c_str(), e.offset, e.length, JsonString(IsoTime(e.time)).c_str());
    sep = ",\n";
  }
  std::printf("%s]\n}\n", ctx.entries.size() ? "\n  " : "");
}

// Creates the folder unless it is there; 0 or an error number.
uint32_t MakeFolder(const char* arg) {
#ifdef _WIN32
  const int r = _wmkdir(WidePathFromArg(arg).c_str());
#else
  const int r = mkdir(arg, 0777);
#endif
  return r == 0 || errno == EEXIST ? 0 : ErrnoToWin32(errno);
}

}  // namespace

int CmdList(int argc, char** argv) {
  if (argc >= 2 && IsHelp(argv[1])) return std::fputs(kListUsage, stdout), kExitOk;
  const char* file = nullptr;
  const char* pinned = nullptr;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--json")) {
      json = true;
    } else if (!std::strcmp(argv[i], "--keys") && i + 1 < argc) {
      pinned = argv[++i];
    } else if (!file) {
      file = argv[i];
    } else {
      return Usage(kListUsage);
    }
  }
  if (!file) return Usage(kListUsage);
  DsaPublicKey keys[kKeySlotCount];
  std::string keyLine;
  const std::string keyError = KeysOfFile(file, pinned, true, keys, &keyLine);
  if (!keyError.empty()) {
    std::fprintf(stderr, "orvsfx list: %s\n", keyError.c_str());
    return kExitFailed;
  }
  const std::wstring path = WidePathFromArg(file);
  uint32_t r = CheckOwnFileSignature(path.c_str(), keys, nullptr);
  if (r) return Failed("list", "checking the signature", r);
  SfxContext ctx;
  if ((r = OpenSelfExtractArchive(path.c_str(), keys, ctx)))
    return Failed("list", "opening the archive", r);
  if (json) {
    PrintJson(file, KeyFingerprint(keys), ctx);
  } else {
    std::printf("keys: %s\n", keyLine.c_str());
    PrintTable(ctx);
  }
  return kExitOk;
}

int CmdExtract(int argc, char** argv) {
  if (argc >= 2 && IsHelp(argv[1])) return std::fputs(kExtractUsage, stdout), kExitOk;
  const char* pinned = nullptr;
  if (argc == 5 && !std::strcmp(argv[3], "--keys")) {
    pinned = argv[4];
  } else if (argc != 3) {
    return Usage(kExtractUsage);
  }
  DsaPublicKey keys[kKeySlotCount];
  std::string keyLine;
  const std::string keyError = KeysOfFile(argv[1], pinned, true, keys, &keyLine);
  if (!keyError.empty()) {
    std::fprintf(stderr, "orvsfx extract: %s\n", keyError.c_str());
    return kExitFailed;
  }
  std::printf("keys: %s\n", keyLine.c_str());
  const std::wstring path = WidePathFromArg(argv[1]);
  const std::wstring dir = WidePathFromArg(argv[2]);
  uint32_t r = MakeFolder(argv[2]);
  if (r) return Failed("extract", "creating the folder", r);
  SfxContext ctx;
  if ((r = OpenSelfExtractArchive(path.c_str(), keys, ctx))) {
    return Failed("extract", "opening the archive", r);
  }
  std::unique_ptr<wchar_t[]> setupPath(JoinEntryPath(dir.c_str(), kSetupProgramFileNameW));
  if (!setupPath) {
    return Failed("extract", "extracting the setup program", orverr::kNotEnoughMemory);
  }
  if ((r = ExtractSetupProgram(ctx, setupPath.get()))) {
    return Failed("extract", "extracting the setup program", r);
  }
  if ((r = ExtractFiles(ctx, dir.c_str(), NullProgress()))) {
    return Failed("extract", "extracting the files", r);
  }
  std::printf("%s: %s and %zu files\n", argv[2], kSetupProgramFileName, ctx.entries.size());
  return kExitOk;
}
