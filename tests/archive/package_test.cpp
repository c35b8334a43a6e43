#include "archive/package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/gen_file.h"
#include "tests/support/files.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Cut;
using testsupport::GetU32;
using testsupport::PutLe;
using testsupport::WithByte;

Bytes Written(PackageKind kind, const Bytes& content) {
  Bytes out;
  EXPECT_EQ(0u, WritePackage(kind, content.data(), static_cast<uint32_t>(content.size()), out));
  return out;
}

Bytes WithU32(Bytes b, size_t at, int64_t delta) {
  PutLe(&b, at, static_cast<uint32_t>(GetU32(b, at) + delta), 4);
  return b;
}

constexpr size_t kU = 16;  // header offsets
constexpr size_t kP = 20;

struct PackageCase {
  std::string name;
  Bytes package;
  uint32_t error;
  Bytes content;  // when error is 0
};

std::vector<PackageCase> MakePackageCases() {
  const Bytes text = testsupport::SampleText(5000);
  const Bytes zlib = Written(kPackageZlib, text);
  const Bytes lzma = Written(kPackageLzma, text);
  // Its LZMA stream is also the whole stream of its first 13 bytes (see the packer's tests).
  const Bytes zeroTail = {'n', 'e', 's', 0, 'j', 0, 'n', 'l', 'k', 0, 'g', 0, 'w', 0};
  const Bytes none;
  const uint32_t kInvalid = orverr::kDataInvalid;
  const uint32_t kMemory = orverr::kNotEnoughMemory;
  return {
      {"zlib", zlib, 0, text},
      {"lzma", lzma, 0, text},
      // U is the capacity: a zlib stream may end earlier, an LZMA stream must fill it.
      {"zlib, U larger than the content", WithU32(zlib, kU, 1000), 0, text},
      {"zlib, U one byte short", WithU32(zlib, kU, -1), kInvalid, none},
      {"lzma, U one byte short", WithU32(lzma, kU, -1), kInvalid, none},
      {"lzma, U one byte more", WithU32(lzma, kU, 1), kInvalid, none},
      // Without an end marker the stream cannot tell: U decides.
      {"lzma, U one byte short of a zero tail", WithU32(Written(kPackageLzma, zeroTail), kU, -1), 0,
       Cut(zeroTail, zeroTail.size() - 1)},
      {"zlib, U = 0 and an empty stream", Written(kPackageZlib, {}), 0, {}},
      {"lzma, U = 0 and an empty stream", Written(kPackageLzma, {}), 0, {}},
      {"zlib, a signed block behind", Concat(zlib, Bytes(48, 0xA5)), 0, text},
      {"lzma, a signed block behind", Concat(lzma, Bytes(48, 0xA5)), 0, text},
      {"P one byte past the end", WithU32(zlib, kP, 1), kMemory, none},
      {"P far past the end", WithU32(zlib, kP, 0x7FFFFFFF), kMemory, none},
      {"P short of the stream", WithU32(zlib, kP, -4), kInvalid, none},
      {"magic differing in case", WithByte(zlib, 15, 'E'), kInvalid, none},
      {"magic of the other kind", WithByte(zlib, 15, '3'), kInvalid, none},
      {"corrupt stream", WithByte(zlib, zlib.size() / 2, zlib[zlib.size() / 2] ^ 0x55), kInvalid,
       none},
      {"header cut at 23 bytes", Cut(zlib, 23), kInvalid, none},
      {"magic only", Cut(zlib, 16), kInvalid, none},
      {"empty source", {}, kInvalid, none},
  };
}

TEST(PackageTest, ReadPackageCases) {
  uint8_t sentinel = 0;
  for (PackageCase& c : MakePackageCases()) {
    SCOPED_TRACE(c.name);
    CMFile source;
    uint8_t empty = 0;
    ASSERT_TRUE(source.Attach(c.package.empty() ? &empty : c.package.data(),
                              static_cast<uint32_t>(c.package.size())));
    // The package is read from offset 0, wherever the source stands.
    source.Seek(static_cast<uint32_t>(c.package.size() / 2 + 3), kSeekSet);

    uint8_t* unpacked = &sentinel;
    uint32_t size = 0xDEADBEEF;
    const uint32_t error = ReadPackage(source, &unpacked, &size);
    EXPECT_EQ(c.error, error);
    if (error == 0) {
      ASSERT_NE(nullptr, unpacked);
      EXPECT_EQ(c.content, Bytes(unpacked, unpacked + size));
      delete[] unpacked;
    } else {
      EXPECT_TRUE(unpacked == &sentinel || unpacked == nullptr);
      EXPECT_EQ(0xDEADBEEFu, size);
    }
  }
}

TEST(PackageTest, ReadsFromADiskFile) {
  const Bytes text = testsupport::SampleText(300000);
  testsupport::TempDir dir;
  for (PackageKind kind : {kPackageZlib, kPackageLzma}) {
    SCOPED_TRACE(kind);
    testsupport::WriteFile(dir.Path("pkg.bin"), Concat(Written(kind, text), Bytes(48, 1)));
    CUFile source;
    ASSERT_TRUE(source.OpenRead(dir.WidePath("pkg.bin").c_str()));
    source.Seek(100, kSeekSet);
    uint8_t* unpacked = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(0u, ReadPackage(source, &unpacked, &size));
    EXPECT_EQ(text, Bytes(unpacked, unpacked + size));
    delete[] unpacked;
  }
}

TEST(PackageTest, WritePackageAppendsAWholePackage) {
  const Bytes text = testsupport::SampleText(20000);
  const struct {
    PackageKind kind;
    const char* magic;
    uint8_t streamStart;
  } kKinds[] = {{kPackageZlib, "ORVsetupFPkgFile", 0x78}, {kPackageLzma, "ORVsetupFPkgFil3", 0x5D}};
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.magic);
    const Bytes prefix = {'p', 'r', 'e'};
    Bytes out = prefix;
    ASSERT_EQ(0u, WritePackage(k.kind, text.data(), static_cast<uint32_t>(text.size()), out));
    EXPECT_EQ(prefix, Cut(out, 3));
    const Bytes pkg(out.begin() + 3, out.end());
    EXPECT_EQ(0, memcmp(pkg.data(), k.magic, 16));
    EXPECT_EQ(text.size(), GetU32(pkg, kU));
    EXPECT_EQ(pkg.size() - 24, GetU32(pkg, kP));
    EXPECT_EQ(k.streamStart, pkg[24]);
    EXPECT_LT(pkg.size(), text.size() / 2);  // the sample text packs well
  }
}

TEST(PackageTest, WritePackageRefusesBadArguments) {
  const Bytes prefix = {1, 2, 3};
  Bytes out = prefix;
  const uint8_t byte = 0;
  EXPECT_EQ(orverr::kInvalidParameter, WritePackage(static_cast<PackageKind>(3), &byte, 1, out));
  EXPECT_EQ(orverr::kInvalidParameter, WritePackage(kPackageZlib, nullptr, 1, out));
  EXPECT_EQ(prefix, out);
}

}  // namespace
