// Tampering with a built setup file: one changed byte anywhere in the signed
// range (stub image, its block, each record, the container, the trailer) or
// in the final block makes the signature check fail, the container does not
// open, and the stub's extraction steps, run as the stub runs them, write
// nothing.
//
// In the Windows tree the stub image is the real orvsfx-stub.exe (PE headers
// included); elsewhere a stand-in image.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/file_entries.h"
#include "base/errors.h"
#include "setup_file/setup_file.h"
#include "signature/signed_blocks.h"
#include "tests/support/support.h"
#include "tools/builder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::TempDir;

constexpr uint32_t kBlockSize = 48;
constexpr uint32_t kTrailerSize = 20;

struct Region {
  std::string what;
  uint32_t begin, end;
};

struct BuiltFile {
  Bytes bytes;
  std::vector<Region> regions;
};

BuiltFile Build(const TempDir& dir) {
  testsupport::SampleInputs in = testsupport::WriteSampleInputs(dir.path());
#ifdef ORVSFX_TAMPER_STUB
  in.request.stubPath = ORVSFX_TAMPER_STUB;
  const uint32_t stubSize = static_cast<uint32_t>(fs::file_size(ORVSFX_TAMPER_STUB));
#else
  const uint32_t stubSize = static_cast<uint32_t>(in.stub.size());
#endif
  BuildLayout layout;
  BuiltFile b;
  b.bytes = testsupport::BuildOrDie(in.request, &layout);
  const uint32_t e = layout.signedEnd;
  b.regions.push_back({"stub image", 0, stubSize});
  b.regions.push_back({"stub image's block", stubSize, stubSize + kBlockSize});
  b.regions.push_back({"gap", layout.gapOffset, layout.gapOffset + kGapSize});
  for (const ContainerEntry& entry : layout.container.entries) {
    b.regions.push_back({"record " + entry.name, entry.offset, entry.offset + entry.length});
  }
  b.regions.push_back({"container record", layout.containerOffset, e - kTrailerSize});
  b.regions.push_back({"trailer", e - kTrailerSize, e});
  b.regions.push_back({"final block", e, e + kBlockSize});
  return b;
}

// Offsets to change: the first, middle and last byte of every region, and
// 64 more spread evenly over the whole file.
std::set<uint32_t> Positions(const BuiltFile& b) {
  std::set<uint32_t> at;
  for (const Region& r : b.regions) {
    at.insert(r.begin);
    at.insert(r.begin + (r.end - r.begin) / 2);
    at.insert(r.end - 1);
  }
  const uint32_t size = static_cast<uint32_t>(b.bytes.size());
  for (uint32_t i = 0; i < 64; ++i) at.insert(static_cast<uint32_t>(uint64_t{size} * i / 64));
  return at;
}

std::string RegionOf(const BuiltFile& b, uint32_t at) {
  for (const Region& r : b.regions) {
    if (at >= r.begin && at < r.end) return r.what;
  }
  return "between regions";
}

// The stub's steps: open, then (only on success) extract into `work`.
uint32_t RunLikeTheStub(const fs::path& file, const fs::path& work) {
  SfxContext ctx;
  uint32_t r = OpenSelfExtractArchive(file.wstring().c_str(), ctx);
  if (r == 0) r = ExtractSetupProgram(ctx, (work / "setup.ovr").wstring().c_str());
  if (r == 0) r = ExtractFiles(ctx, work.wstring().c_str(), NullProgress());
  return r;
}

TEST(TamperTest, BuiltFileItselfOpensAndExtracts) {
  TempDir dir;
  const BuiltFile b = Build(dir);
  fs::create_directory(dir / "work");
  testsupport::WriteFile(dir / "setup-file.exe", b.bytes);

  EXPECT_EQ(VerifyFileSignature((dir / "setup-file.exe").wstring().c_str()), 0u);
  ASSERT_EQ(RunLikeTheStub(dir / "setup-file.exe", dir / "work"), 0u);
  EXPECT_EQ(
      testsupport::ListDir(dir / "work"),
      (std::vector<std::string>{"data.txt", "raw.bin", "readme.txt", "setup.exe", "setup.ovr"}));
}

TEST(TamperTest, AnyChangedByteFailsTheCheckAndWritesNothing) {
  TempDir dir;
  const BuiltFile b = Build(dir);
  const fs::path file = dir / "setup-file.exe";
  const fs::path work = dir / "work";
  fs::create_directory(work);
  // Every region is covered, and the regions tile the file without gaps.
  uint32_t covered = 0;
  for (const Region& r : b.regions) {
    ASSERT_EQ(r.begin, covered) << r.what;
    covered = r.end;
  }
  ASSERT_EQ(covered, b.bytes.size());

  const uint8_t masks[] = {0x01, 0x80, 0xFF, 0x10};
  size_t n = 0;
  for (uint32_t at : Positions(b)) {
    SCOPED_TRACE(testing::Message() << "byte " << at << " (" << RegionOf(b, at) << ")");
    Bytes tampered = b.bytes;
    tampered[at] ^= masks[n++ % 4];
    testsupport::WriteFile(file, tampered);

    EXPECT_EQ(VerifyFileSignature(file.wstring().c_str()), orverr::kSignatureInvalid);
    EXPECT_EQ(RunLikeTheStub(file, work), orverr::kFileInvalid);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(testsupport::ListDir(dir.path()).size(), 7u) << "a file beside the work folder";
  }
  EXPECT_GT(n, 64u);
}

}  // namespace
