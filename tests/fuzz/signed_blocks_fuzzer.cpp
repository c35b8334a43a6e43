// LocateSignedBlock and VerifyFileSignature over a file holding the input.
// What the locator claims is checked against the input's own bytes: the
// block lies inside the file and its magics stand where its kind says.
#include <cstring>

#include "base/errors.h"
#include "base/gen_file.h"
#include "signature/signed_blocks.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/files.h"

namespace fuzz {

namespace {

bool MagicAt(const uint8_t* data, size_t size, uint64_t at, const char* magic) {
  return at + 8 <= size && std::memcmp(data + at, magic, 8) == 0;
}

// The located block, checked against the bytes; returns its kind or -1.
int CheckLocated(const uint8_t* data, size_t size, const std::wstring& path) {
  uint8_t signature[40];
  uint32_t end = 0;
  int kind = -1;
  CUFile file;
  FUZZ_CHECK(file.OpenRead(path.c_str()));
  const uint32_t r = LocateSignedBlock(file, signature, &end, &kind);
  FUZZ_CHECK(r == 0 || r == orverr::kSignatureInvalid);
  if (r) return -1;
  switch (kind) {
    case kBinarySignature:
      FUZZ_CHECK(MagicAt(data, size, uint64_t{end} + 40, "ORVSignd"));
      FUZZ_CHECK(std::memcmp(signature, data + end, 40) == 0);
      break;
    case kTextSignature:
      FUZZ_CHECK(MagicAt(data, size, end, "ORVSignA"));
      FUZZ_CHECK(MagicAt(data, size, uint64_t{end} + 88, "ORVSignA"));
      break;
    case kTextDigest:
      FUZZ_CHECK(MagicAt(data, size, end, "ORV_MD5a"));
      FUZZ_CHECK(MagicAt(data, size, uint64_t{end} + 40, "ORV_MD5a"));
      break;
    default:
      Check(false, "the located kind is a known one");
  }
  return kind;
}

}  // namespace

int FuzzSignedBlocks(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::filesystem::path dir = ScratchRoot() / "signed_blocks";
  std::error_code ec;
  std::filesystem::create_directory(dir, ec);
  const std::filesystem::path file = dir / "signed.bin";
  FUZZ_CHECK(testsupport::WriteFile(file, data, size));
  const std::wstring path = file.wstring();

  const int kind = CheckLocated(data, size, path);
  const uint32_t r = VerifyFileSignature(path.c_str());
  FUZZ_CHECK(r == 0 || r == orverr::kSignatureInvalid || r == orverr::kFileInvalid ||
             r == orverr::kNotEnoughMemory);
  // Only a located signature (never a bare digest) can verify.
  if (r == 0) FUZZ_CHECK(kind == kBinarySignature || kind == kTextSignature);
  return 0;
}

}  // namespace fuzz
