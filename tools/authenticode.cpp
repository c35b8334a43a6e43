#include "tools/authenticode.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/byte_order.h"
#include "base/errors.h"
#include "base/unique.h"
#include "format/pe_header.h"
#include "format/setup_format.h"
#include "signature/signed_blocks.h"
#include "tools/host_files.h"
#include "tools/run_program.h"
#include "tools/tool_errors.h"

namespace {

namespace fs = std::filesystem;

// The signer's output shown with a failure: its last lines are the reason.
constexpr size_t kShownOutput = 2000;

// The user's inputs are checked here, so that an unreadable one is named
// rather than guessed at from the signer's output.
uint32_t CheckReadable(const std::string& path, const char* what, std::string* error) {
  CStdioFile f(OpenFileFromArg(path.c_str(), "rb"));
  if (!f) return FailErrno(error, std::string("cannot read the ") + what + " '" + path + "'");
  return 0;
}

uint32_t WriteWhole(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
  CStdioFile f(OpenFileFromArg(path.c_str(), "wb"));
  if (!f) return FailErrno(error, "cannot create '" + path + "'");
  const bool written = std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
  // Closed here: a write the stream only buffered fails at the close.
  const bool closed = std::fclose(f.release()) == 0;
  if (!written || !closed) return FailErrno(error, "cannot write '" + path + "'");
  return 0;
}

uint32_t ReadWhole(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  CStdioFile f(OpenFileFromArg(path.c_str(), "rb"));
  if (!f) return FailErrno(error, "cannot read '" + path + "'");
  data->clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
    data->insert(data->end(), buffer, buffer + n);
  }
  if (std::ferror(f.get())) return FailErrno(error, "cannot read '" + path + "'");
  return 0;
}

// A folder of the signer's files beside the output, removed with its
// contents when the holder dies (natively owner-only, as mkdtemp makes it).
class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(FsPathFromArg(path_), ec);
  }

  uint32_t Make(const std::string& beside, std::string* error) {
    return MakeFolderBeside(beside, &path_, error);
  }

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string Tail(const std::vector<uint8_t>& text) {
  const size_t from = text.size() > kShownOutput ? text.size() - kShownOutput : 0;
  std::string shown(text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  std::string indented = "  ";
  for (char c : shown) {
    if (c == '\r') continue;
    indented.push_back(c);
    if (c == '\n') indented += "  ";
  }
  return indented;
}

// Runs the signer on `in`, writing `out`; 0 only when it ended with status 0.
uint32_t RunSigner(const AuthenticodeOptions& o, const WorkFolder& folder, const std::string& in,
                   const std::string& out, std::string* error) {
  std::vector<std::string> args = {o.signer, "sign",     "-h",   "sha256",
                                   "-certs", o.certPath, "-key", o.keyPath};
  if (!o.passPath.empty()) args.insert(args.end(), {"-readpass", o.passPath});
  if (!o.description.empty()) args.insert(args.end(), {"-n", o.description});
  if (!o.url.empty()) args.insert(args.end(), {"-i", o.url});
  if (!o.timestampUrl.empty()) args.insert(args.end(), {"-ts", o.timestampUrl});
  args.insert(args.end(), {"-in", in, "-out", out});

  const std::string log = folder / "signer.log";
  int status = 0;
  std::string why;
  uint32_t r = RunProgram(args, log, &status, &why);
  if (r == orverr::kFileNotFound) {
    return Fail(error, r,
                "cannot run the Authenticode signer: " + why +
                    " (install osslsigncode, or name it with --osslsigncode PATH)");
  }
  if (r) return Fail(error, r, "cannot run the Authenticode signer: " + why);
  if (status == 0) return 0;
  std::vector<uint8_t> output;
  std::string ignored;
  ReadWhole(log, &output, &ignored);
  return Fail(error, orverr::kProcessAborted,
              "the Authenticode signer '" + o.signer + "' failed with status " +
                  std::to_string(status) + "; it said:\n" + Tail(output));
}

void SetSignatureFields(const PeSignatureFields& fields, uint32_t tableOffset, uint32_t tableSize,
                        std::vector<uint8_t>* file) {
  StoreLe32(file->data() + fields.checksum, kFixedPeChecksum);
  StoreLe32(file->data() + fields.certEntry, tableOffset);
  StoreLe32(file->data() + fields.certEntry + 4, tableSize);
}

uint32_t SignBlockAt(const PrivateKeySet& keys, int slot, uint32_t end,
                     std::vector<uint8_t>* file) {
  uint8_t digest[16];
  Md5Buffer(file->data(), end, digest);
  return MakeBinaryBlock(keys, slot, digest, file->data() + end);
}

// Both blocks that cover the header, signed again over the header as it is now.
uint32_t Reseal(const PrivateKeySet& keys, int finalSlot, const BuildLayout& layout,
                std::vector<uint8_t>* file, std::string* error) {
  uint32_t r = SignBlockAt(keys, 0, layout.imageEnd, file);
  if (!r) r = SignBlockAt(keys, finalSlot, layout.signedEnd, file);
  if (r) return Fail(error, r, "cannot sign the setup file's blocks: " + ResultText(r));
  return 0;
}

uint32_t CheckLayout(const BuildLayout& layout, const std::vector<uint8_t>& file,
                     PeSignatureFields* fields, std::string* error) {
  const uint64_t end = static_cast<uint64_t>(layout.signedEnd) + kBinaryBlockSize;
  const bool blocks =
      layout.imageEnd + uint64_t{kBinaryBlockSize} <= layout.signedEnd && end == file.size() &&
      !std::memcmp(&file[layout.imageEnd + kSignatureSize], kBinaryBlockMagic, kMagicSize) &&
      !std::memcmp(&file[layout.signedEnd + kSignatureSize], kBinaryBlockMagic, kMagicSize);
  if (!blocks) {
    return Fail(error, orverr::kBadFormat, "the build's layout does not match the setup file");
  }
  if (end > 0xFFFFFFFFull - 7) {
    return Fail(error, orverr::kFileTooLarge, "no room for a certificate table below 4 GiB");
  }
  if (FindPeSignatureFields(file.data(), layout.imageEnd, fields)) {
    return Fail(error, orverr::kBadFormat,
                "the stub has no PE header with a certificate-table entry; Authenticode cannot "
                "sign it");
  }
  return 0;
}

struct Table {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// The table the signer wrote into `out`, and whether everything else is as
// `in` was: the same bytes up to in's end but for the checksum and the
// entry, then only zero bytes up to the table, and the table up to the end.
bool ReadSignedOutput(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out,
                      const PeSignatureFields& fields, Table* table) {
  if (out.size() < in.size()) return false;
  table->offset = LoadLe32(&out[fields.certEntry]);
  table->size = LoadLe32(&out[fields.certEntry + 4]);
  if (table->offset < in.size() || uint64_t{table->offset} + table->size != out.size()) {
    return false;
  }
  for (size_t i = 0; i < in.size(); ++i) {
    const bool field = (i >= fields.checksum && i < fields.checksum + 4) ||
                       (i >= fields.certEntry && i < fields.certEntry + 8);
    if (!field && out[i] != in[i]) return false;
  }
  for (size_t i = in.size(); i < table->offset; ++i) {
    if (out[i]) return false;
  }
  return true;
}

std::string TableText(const Table& t) {
  return std::to_string(t.size) + " bytes at offset " + std::to_string(t.offset);
}

// One signing of the setup file as it stands: *signedFile receives the
// signer's output, *table the table it holds. kFileInvalid when the output
// changed more than it may.
uint32_t SignOnce(const AuthenticodeOptions& options, const WorkFolder& folder, int round,
                  const std::vector<uint8_t>& file, const PeSignatureFields& fields,
                  std::vector<uint8_t>* signedFile, Table* table, std::string* error) {
  const std::string in = folder / ("in" + std::to_string(round) + ".exe");
  const std::string out = folder / ("out" + std::to_string(round) + ".exe");
  uint32_t r = WriteWhole(in, file, error);
  if (!r) r = RunSigner(options, folder, in, out, error);
  if (!r) r = ReadWhole(out, signedFile, error);
  // Done with: a large setup file need not lie in the folder many times over.
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (r) return r;
  if (!ReadSignedOutput(file, *signedFile, fields, table)) {
    return Fail(error, orverr::kFileInvalid,
                "the Authenticode signer changed more of the file than the checksum and the "
                "certificate table");
  }
  return 0;
}

uint32_t RoundUp8(uint32_t n) {
  return (n + 7u) & ~7u;
}

// The setup file with `header` in its certificate-table entry, its blocks
// signed over that, signed by the signer: its output in *signedFile.
uint32_t SignWithEntry(const AuthenticodeOptions& options, const PrivateKeySet& keys, int finalSlot,
                       const BuildLayout& layout, const WorkFolder& folder,
                       const PeSignatureFields& fields, int round, const Table& header,
                       const std::vector<uint8_t>& file, std::vector<uint8_t>* signedFile,
                       Table* written, std::string* error) {
  std::vector<uint8_t> prepared = file;
  SetSignatureFields(fields, header.offset, header.size, &prepared);
  uint32_t r = Reseal(keys, finalSlot, layout, &prepared, error);
  if (!r) r = SignOnce(options, folder, round, prepared, fields, signedFile, written, error);
  return r;
}

// The stub's own check on the result, with the public halves of `keys`.
// The stub's own check, with the keys the stub embeds, on the file as written.
uint32_t SelfCheck(const WorkFolder& folder, const BuildLayout& layout,
                   const std::vector<uint8_t>& file, std::string* error) {
  const std::string path = folder / "signed.exe";
  uint32_t r = WriteWhole(path, file, error);
  if (r) return r;
  SignatureCheck check;
  r = CheckOwnFileSignature(WidePathFromArg(path.c_str()).c_str(), layout.stub.keys, &check);
  if (r || check.kind != kBinarySignature || check.end != layout.signedEnd) {
    return Fail(error, orverr::kFileInvalid,
                "the Authenticode-signed file would fail the stub's check: " +
                    (r ? ResultText(r) : std::string("its last block is not the final block")));
  }
  return 0;
}

}  // namespace

uint32_t FindPeSignatureFields(const uint8_t* data, size_t size, PeSignatureFields* fields) {
  PeCertificateEntry entry;
  if (FindPeCertificateEntry(data, size, &entry) != 0) return orverr::kBadFormat;
  // The entry is written whole: its size word must lie in the bytes too.
  if (uint64_t{entry.entryAt} + 8 > size) return orverr::kBadFormat;
  fields->checksum = entry.checksumAt;
  fields->certEntry = entry.entryAt;
  return 0;
}

uint32_t AuthenticodeSignSetupFile(const AuthenticodeOptions& options, const PrivateKeySet& keys,
                                   int finalSlot, const BuildLayout& layout,
                                   const std::string& outputPath, std::vector<uint8_t>* file,
                                   AuthenticodeReport* report, std::string* error) {
  if (options.certPath.empty() || options.keyPath.empty()) {
    return Fail(error, orverr::kInvalidParameter,
                "Authenticode signing needs a certificate and its private key");
  }
  PeSignatureFields fields;
  uint32_t r = CheckReadable(options.certPath, "certificate", error);
  if (!r) r = CheckReadable(options.keyPath, "private key", error);
  if (!r && !options.passPath.empty()) r = CheckReadable(options.passPath, "password file", error);
  if (!r) r = CheckLayout(layout, *file, &fields, error);
  WorkFolder folder;
  if (!r) r = folder.Make(outputPath, error);
  if (r) return r;

  // The probe: the table's size with this certificate and these options.
  std::vector<uint8_t> signedFile;
  Table probe, written;
  r = SignWithEntry(options, keys, finalSlot, layout, folder, fields, 0, Table{}, *file,
                    &signedFile, &probe, error);
  if (r) return r;
  int signings = 1;
  Table predicted = {RoundUp8(static_cast<uint32_t>(file->size())), probe.size};
  if (probe.offset != predicted.offset) {
    return Fail(error, orverr::kFileInvalid,
                "the Authenticode signer put its certificate table at offset " +
                    std::to_string(probe.offset) + ", not behind the stub's block at " +
                    std::to_string(predicted.offset));
  }
  for (int round = 1; round <= 2; ++round) {
    r = SignWithEntry(options, keys, finalSlot, layout, folder, fields, round, predicted, *file,
                      &signedFile, &written, error);
    if (r) return r;
    ++signings;
    if (written.offset == predicted.offset && written.size == predicted.size) break;
    if (round == 2 || written.offset != predicted.offset) {
      return Fail(error, orverr::kFileInvalid,
                  "the Authenticode signer wrote a certificate table of " + TableText(written) +
                      " where " + TableText(predicted) + " was predicted" +
                      (round == 2 ? ", on the second try too" : ""));
    }
    predicted.size = written.size;
  }
  StoreLe32(signedFile.data() + fields.checksum, kFixedPeChecksum);
  if ((r = SelfCheck(folder, layout, signedFile, error))) return r;
  file->swap(signedFile);
  if (report) *report = {predicted.offset, predicted.size, signings};
  return 0;
}
