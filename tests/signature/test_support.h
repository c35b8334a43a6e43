// Helpers for the signature tests: a private temporary directory, whole-file
// reads and writes that bypass the code under test, the development keys,
// and files that end in signed blocks.
#ifndef ORVSFX_TESTS_SIGNATURE_TEST_SUPPORT_H
#define ORVSFX_TESTS_SIGNATURE_TEST_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "signature/signed_blocks.h"
#include "tests/common/dev_keys.h"
#include "tests/common/test_files.h"
#include "tools/signing.h"

namespace sigtest {

using testcommon::Bytes;
using testcommon::RandomBytes;
using testcommon::ReadFile;
using testcommon::WriteFile;

class TempDir : public testcommon::TempDir {
 public:
  TempDir() : testcommon::TempDir("orvsfx-signature-") {}
};

// Upper-case hexadecimal digits of bytes.
inline std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

inline void Append(Bytes* to, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  to->insert(to->end(), p, p + size);
}
inline void Append(Bytes* to, const std::string& text) {
  Append(to, text.data(), text.size());
}

using testcommon::PutLe;

inline std::string KeyPath(const char* name) {
  return std::string(ORVSFX_KEYS_DIR) + "/" + name;
}

// The development key set, loaded once.
using testcommon::DevKeys;

struct PublicTable {
  DsaPublicKey keys[kKeySlotCount];
};
inline const PublicTable& DevPublic() {
  static const PublicTable table = [] {
    PublicTable t;
    PublicKeysOf(DevKeys(), t.keys);
    return t;
  }();
  return table;
}

// Appends a binary block over all of `file` signed with `slot`.
inline void AppendBinaryBlock(Bytes* file, int slot) {
  uint8_t digest[16], block[48];
  Md5Buffer(file->data(), file->size(), digest);
  if (MakeBinaryBlock(DevKeys(), slot, digest, block) != 0) std::abort();
  Append(file, block, sizeof block);
}

// Appends a text signature block over all of `file` signed with `slot`.
inline void AppendTextBlock(Bytes* file, int slot) {
  std::string block;
  if (MakeTextSignatureBlock(DevKeys(), slot, file->data(), file->size(), &block) != 0) {
    std::abort();
  }
  Append(file, block);
}

// A PE image of `size` bytes whose headers name a certificate table at
// `certOffset`: the e_lfanew, signature, machine, optional-header size,
// directory count and certificate entry fields, nothing else.
struct PeShape {
  uint16_t machine;  // 0x014C x86, 0x8664 x64, 0x0200 IA-64
  bool wideLayout;   // 64-bit optional header (PE32+)
};
constexpr uint32_t kPeOffset = 0x80;
inline size_t CertEntryOffset(bool wide) {
  return kPeOffset + 24 + (wide ? 144 : 128);
}
inline Bytes MakePeImage(const PeShape& shape, size_t size, uint32_t certOffset, uint32_t seed) {
  Bytes b = RandomBytes(size, seed);
  b[0] = 'M';
  b[1] = 'Z';
  PutLe(&b, 0x3C, kPeOffset, 4);
  std::memcpy(&b[kPeOffset], "PE\0\0", 4);
  PutLe(&b, kPeOffset + 4, shape.machine, 2);
  PutLe(&b, kPeOffset + 20, shape.wideLayout ? 0xF0 : 0xE0, 2);
  PutLe(&b, kPeOffset + 24 + (shape.wideLayout ? 108 : 92), 16, 4);
  PutLe(&b, CertEntryOffset(shape.wideLayout), certOffset, 4);
  return b;
}

// A stand-in for the platform certificate table (WIN_CERTIFICATE header and
// some body bytes).
inline Bytes CertificateTable() {
  Bytes t = RandomBytes(64, 99);
  PutLe(&t, 0, 64, 4);
  PutLe(&t, 4, 0x0200, 2);
  PutLe(&t, 6, 2, 2);
  return t;
}

}  // namespace sigtest

#endif  // ORVSFX_TESTS_SIGNATURE_TEST_SUPPORT_H
