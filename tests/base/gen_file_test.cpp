#include "base/gen_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/support/files.h"

namespace {

using testsupport::Bytes;

const Bytes kTen = {0x4D, 0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// ---- One table, run against a memory file and a disk file over kTen ----

enum class Op { kRead, kMap, kReadU16, kReadU32, kSeekCur, kSeekEnd, kGetSize };

constexpr uint32_t kUntouched = 0xEEEEEEEE;  // a count done that the call left alone

struct Outcome {
  bool ok;
  uint32_t value;  // count done, number read, Seek's or GetSize's answer
  uint32_t position;
  Bytes bytes;  // what a Read delivered or a Map handed out
};

struct StreamCase {
  const char* name;
  uint32_t start;  // Seek from the start before the operation
  Op op;
  uint32_t arg;  // count, or the Seek offset
  Outcome memory;
  Outcome disk;
};

const StreamCase kStreamCases[] = {
    {"read inside",
     0,
     Op::kRead,
     4,
     {true, 4, 4, {0x4D, 0x5A, 1, 2}},
     {true, 4, 4, {0x4D, 0x5A, 1, 2}}},
    // A memory file reads short at its end; a disk file calls that a failure,
    // and its position does not follow the descriptor.
    {"read short at the end", 8, Op::kRead, 4, {true, 2, 10, {7, 8}}, {false, 2, 8, {7, 8}}},
    {"read at the end", 10, Op::kRead, 1, {false, kUntouched, 10, {}}, {false, 0, 10, {}}},
    {"read past the end", 20, Op::kRead, 1, {false, kUntouched, 20, {}}, {false, 0, 20, {}}},
    {"read nothing", 3, Op::kRead, 0, {true, 0, 3, {}}, {true, 0, 3, {}}},
    {"map all", 0, Op::kMap, 10, {true, 0, 10, kTen}, {true, 0, 10, kTen}},
    {"map ending at the end",
     6,
     Op::kMap,
     4,
     {true, 0, 10, {5, 6, 7, 8}},
     {true, 0, 10, {5, 6, 7, 8}}},
    // Past the end a memory file has nothing to hand out; a disk file fills with zeros.
    {"map past the end", 8, Op::kMap, 4, {false, 0, 8, {}}, {true, 0, 8, {7, 8, 0, 0}}},
    {"map nothing at the end", 10, Op::kMap, 0, {true, 0, 10, {}}, {true, 0, 10, {}}},
    {"ReadU16", 0, Op::kReadU16, 0, {true, 0x5A4D, 2, {}}, {true, 0x5A4D, 2, {}}},
    {"ReadU32", 2, Op::kReadU32, 0, {true, 0x04030201, 6, {}}, {true, 0x04030201, 6, {}}},
    {"ReadU32 with two bytes left",
     8,
     Op::kReadU32,
     0,
     {true, 0x0807, 10, {}},
     {true, 0x0807, 10, {}}},
    {"ReadU16 at the end", 10, Op::kReadU16, 0, {true, 0, 10, {}}, {true, 0, 10, {}}},
    {"seek forward", 2, Op::kSeekCur, 3, {true, 5, 5, {}}, {true, 5, 5, {}}},
    {"seek back", 5, Op::kSeekCur, static_cast<uint32_t>(-3), {true, 2, 2, {}}, {true, 2, 2, {}}},
    {"seek from the end",
     0,
     Op::kSeekEnd,
     static_cast<uint32_t>(-4),
     {true, 6, 6, {}},
     {true, 6, 6, {}}},
    {"seek to the end", 3, Op::kSeekEnd, 0, {true, 10, 10, {}}, {true, 10, 10, {}}},
    {"GetSize", 4, Op::kGetSize, 0, {true, 10, 4, {}}, {true, 10, 4, {}}},
};

Outcome RunCase(CGenFile& f, const StreamCase& c) {
  f.Seek(c.start, kSeekSet);
  Outcome out{true, 0, 0, {}};
  switch (c.op) {
    case Op::kRead: {
      Bytes buffer(c.arg + 1, 0xAA);
      out.value = kUntouched;
      out.ok = f.Read(buffer.data(), c.arg, &out.value);
      if (out.value <= c.arg) out.bytes.assign(buffer.begin(), buffer.begin() + out.value);
      break;
    }
    case Op::kMap: {
      uint8_t* p = f.Map(c.arg);
      out.ok = p != nullptr;
      if (p) out.bytes.assign(p, p + c.arg);
      f.Unmap(p);
      break;
    }
    case Op::kReadU16:
      out.value = ReadU16(f);
      break;
    case Op::kReadU32:
      out.value = ReadU32(f);
      break;
    case Op::kSeekCur:
      out.value = f.Seek(c.arg, kSeekCur);
      break;
    case Op::kSeekEnd:
      out.value = f.Seek(c.arg, kSeekEnd);
      break;
    case Op::kGetSize:
      out.value = f.GetSize();
      break;
  }
  out.position = f.Position();
  return out;
}

void ExpectOutcome(const Outcome& want, const Outcome& got) {
  EXPECT_EQ(want.ok, got.ok);
  EXPECT_EQ(want.value, got.value);
  EXPECT_EQ(want.position, got.position);
  EXPECT_EQ(want.bytes, got.bytes);
}

TEST(GenFileTest, MemoryAndDiskFilesFollowOneTable) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Path("ten.bin"), kTen);
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("CMFile");
      Bytes buffer = kTen;
      CMFile m;
      ASSERT_TRUE(m.Attach(buffer.data(), static_cast<uint32_t>(buffer.size())));
      ExpectOutcome(c.memory, RunCase(m, c));
    }
    {
      SCOPED_TRACE("CUFile");
      CUFile u;
      ASSERT_TRUE(u.OpenRead(dir.WidePath("ten.bin").c_str()));
      ExpectOutcome(c.disk, RunCase(u, c));
    }
  }
}

// ---- CUFile ----

TEST(CUFileTest, OpenFailuresKeepTheirNumbers) {
  testsupport::TempDir dir;
  CUFile f;
  EXPECT_FALSE(f.OpenRead(dir.WidePath("missing.bin").c_str()));
  EXPECT_EQ(orverr::kFileNotFound, f.LastError());
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(-1, f.Handle());
  EXPECT_FALSE(f.OpenRead(nullptr));
  EXPECT_EQ(orverr::kInvalidParameter, f.LastError());

  testsupport::WriteFile(dir.Path("ten.bin"), kTen);
  ASSERT_TRUE(f.OpenRead(dir.WidePath("ten.bin").c_str()));
  // lastError tells of the last failure, not of the last call.
  EXPECT_EQ(orverr::kInvalidParameter, f.LastError());
  // An open file refuses a second open of either kind and stays usable.
  EXPECT_FALSE(f.OpenRead(dir.WidePath("ten.bin").c_str()));
  EXPECT_EQ(orverr::kInvalidHandle, f.LastError());
  // A failure of another kind in between, so the number below is the second
  // open's own.
  char b;
  ASSERT_EQ(10u, f.Seek(10, kSeekSet));
  EXPECT_FALSE(f.Read(&b, 1, nullptr));
  EXPECT_EQ(orverr::kHandleEof, f.LastError());
  ASSERT_EQ(0u, f.Seek(0, kSeekSet));
  EXPECT_FALSE(f.OpenWrite(dir.WidePath("other.bin").c_str()));
  EXPECT_EQ(orverr::kInvalidHandle, f.LastError());
  EXPECT_FALSE(std::filesystem::exists(dir.Path("other.bin")));
  EXPECT_EQ(0x5A4Du, ReadU16(f));
}

TEST(CUFileTest, OpenWriteCreatesOrEmptiesAndGetSizeFollowsWrites) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Path("old.bin"), kTen);
  for (const char* name : {"old.bin", "new.bin"}) {
    SCOPED_TRACE(name);
    CUFile f;
    ASSERT_TRUE(f.OpenWrite(dir.WidePath(name).c_str()));
    EXPECT_EQ(0u, f.GetSize());
    EXPECT_EQ(0u, f.Position());
    uint32_t done = 0;
    ASSERT_TRUE(f.Write("hello", 5, &done));
    EXPECT_EQ(5u, done);
    EXPECT_EQ(5u, f.Position());
    EXPECT_EQ(5u, f.GetSize());
    EXPECT_EQ(5u, f.Position());  // measuring the size does not move the position
    // Opened for writing, the file reads too.
    f.Seek(1, kSeekSet);
    char back[4] = {};
    EXPECT_TRUE(f.Read(back, 4, nullptr));
    EXPECT_EQ(0, memcmp(back, "ello", 4));
    f.Close();
    EXPECT_EQ(Bytes({'h', 'e', 'l', 'l', 'o'}), testsupport::ReadFile(dir.Path(name)));
  }
}

// Both opens deny nothing: the program's own file stays open for the whole
// run while other handles (and processes) read and write it.
TEST(CUFileTest, OtherHandlesMayReadAndWriteAnOpenFile) {
  testsupport::TempDir dir;
  const std::wstring path = dir.WidePath("shared.bin");
  testsupport::WriteFile(dir.Path("shared.bin"), kTen);

  CUFile reader;
  ASSERT_TRUE(reader.OpenRead(path.c_str()));
  {
    CUFile writer;
    ASSERT_TRUE(writer.OpenWrite(path.c_str())) << writer.LastError();
    ASSERT_TRUE(writer.Write("abc", 3, nullptr));
    CUFile secondReader;
    ASSERT_TRUE(secondReader.OpenRead(path.c_str())) << secondReader.LastError();
    char seen[3] = {};
    EXPECT_TRUE(secondReader.Read(seen, 3, nullptr));
    EXPECT_EQ(0, memcmp(seen, "abc", 3));
  }
  char got[3] = {};
  EXPECT_TRUE(reader.Read(got, 3, nullptr));
  EXPECT_EQ(0, memcmp(got, "abc", 3));
}

TEST(CUFileTest, TransferFailuresRecordTheirNumbers) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Path("ten.bin"), kTen);
  CUFile f;
  ASSERT_TRUE(f.OpenRead(dir.WidePath("ten.bin").c_str()));

  // Writing through a read-only descriptor.
  uint32_t done = kUntouched;
  EXPECT_FALSE(f.Write("x", 1, &done));
  EXPECT_EQ(0u, done);
  EXPECT_EQ(orverr::kInvalidHandle, f.LastError());

  // Reading past the end of the file.
  f.Seek(8, kSeekSet);
  char buffer[4];
  EXPECT_FALSE(f.Read(buffer, 4, nullptr));
  EXPECT_EQ(orverr::kHandleEof, f.LastError());

  // A seek in front of the start is refused and moves nothing.
  f.Seek(2, kSeekSet);
  EXPECT_EQ(kSeekFailed, f.Seek(static_cast<uint32_t>(-5), kSeekCur));
  EXPECT_EQ(orverr::kInvalidParameter, f.LastError());
  EXPECT_EQ(2u, f.Position());
  EXPECT_EQ(0x0201u, ReadU16(f));
}

TEST(CUFileTest, ClosedFileRefusesWorkWithInvalidHandle) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Path("ten.bin"), kTen);
  CUFile f;
  ASSERT_TRUE(f.OpenRead(dir.WidePath("ten.bin").c_str()));
  f.Seek(4, kSeekSet);
  f.Close();
  f.Close();  // closing twice does nothing
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(-1, f.Handle());
  EXPECT_EQ(4u, f.Position());  // kept until the next open
  EXPECT_EQ(10u, f.GetSize());

  char b;
  EXPECT_FALSE(f.Read(&b, 1, nullptr));
  EXPECT_EQ(orverr::kInvalidHandle, f.LastError());
  // Failures of another kind in between, so each number below is the call's own.
  EXPECT_FALSE(f.OpenRead(nullptr));
  EXPECT_EQ(orverr::kInvalidParameter, f.LastError());
  EXPECT_FALSE(f.Write(&b, 1, nullptr));
  EXPECT_EQ(orverr::kInvalidHandle, f.LastError());
  EXPECT_FALSE(f.OpenRead(nullptr));
  EXPECT_EQ(orverr::kInvalidParameter, f.LastError());
  EXPECT_EQ(kSeekFailed, f.Seek(0, kSeekSet));
  EXPECT_EQ(orverr::kInvalidHandle, f.LastError());

  // It can be opened again.
  ASSERT_TRUE(f.OpenRead(dir.WidePath("ten.bin").c_str()));
  EXPECT_EQ(0u, f.Position());
  EXPECT_EQ(0x5A4Du, ReadU16(f));
}

// Requests larger than one 4 MiB piece go through whole, both ways.
TEST(CUFileTest, LargeTransfersArriveWhole) {
  testsupport::TempDir dir;
  const Bytes data = testsupport::RandomBytes(9 * 1024 * 1024 + 17, 7);
  const uint32_t n = static_cast<uint32_t>(data.size());
  CUFile out;
  ASSERT_TRUE(out.OpenWrite(dir.WidePath("big.bin").c_str()));
  uint32_t done = 0;
  ASSERT_TRUE(out.Write(data.data(), n, &done));
  EXPECT_EQ(n, done);
  EXPECT_EQ(n, out.GetSize());
  out.Close();

  CUFile in;
  ASSERT_TRUE(in.OpenRead(dir.WidePath("big.bin").c_str()));
  EXPECT_EQ(n, in.GetSize());
  std::unique_ptr<uint8_t[]> mapped(in.Map(n));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(n, in.Position());
  EXPECT_EQ(0, memcmp(data.data(), mapped.get(), n));
}

// Offsets are 32-bit: a file they cannot reach whole is refused, not read wrapped.
TEST(CUFileTest, OpenRefusesFilesOf4GiBOrMore) {
  testsupport::TempDir dir;
  const struct {
    uint64_t size;
    bool opens;
  } kCases[] = {{0xFFFFFFFFull, true}, {0x100000000ull, false}, {0x100000010ull, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    { std::ofstream create(dir.Path("sparse.bin"), std::ios::binary | std::ios::trunc); }
    std::error_code error;
    std::filesystem::resize_file(dir.Path("sparse.bin"), c.size, error);  // sparse where it can be
    ASSERT_FALSE(error) << error.message();
    CUFile f;
    EXPECT_EQ(c.opens, f.OpenRead(dir.WidePath("sparse.bin").c_str()));
    if (c.opens) {
      EXPECT_EQ(0xFFFFFFFFu, f.GetSize());
      EXPECT_EQ(0xFFFFFFEFu, f.Seek(static_cast<uint32_t>(-16), kSeekEnd));
    } else {
      EXPECT_EQ(orverr::kFileTooLarge, f.LastError());
      EXPECT_FALSE(f.IsOpen());
      EXPECT_EQ(-1, f.Handle());
    }
  }
}

TEST(CUFileTest, WidePathsReachTheSameName) {
  testsupport::TempDir dir;
  const std::wstring name = L"d\u00e9j\u00e0 \u4e2d\u6587.bin";
  CUFile f;
  ASSERT_TRUE(f.OpenWrite((dir.Path("").wstring() + name).c_str())) << f.LastError();
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(
      dir.Path("") / std::filesystem::u8path("d\xC3\xA9j\xC3\xA0 \xE4\xB8\xAD\xE6\x96\x87.bin")));
#ifndef _WIN32
  // A lone surrogate has no UTF-8 form.
  const std::wstring bad = dir.Path("").wstring() + L"x\xD800.bin";
  EXPECT_FALSE(f.OpenWrite(bad.c_str()));
  EXPECT_EQ(orverr::kInvalidName, f.LastError());
#endif
}

TEST(ErrnoToWin32Test, MapsByName) {
  const struct {
    int code;
    uint32_t win32;
  } kCases[] = {
      {ENOENT, 2},   {E2BIG, 10},   {ENOEXEC, 11}, {EBADF, 6},   {ECHILD, 128},    {EAGAIN, 89},
      {ENOMEM, 8},   {EACCES, 5},   {EEXIST, 183}, {EXDEV, 17},  {ENODEV, 15},     {ENOTDIR, 3},
      {EINVAL, 87},  {EMFILE, 4},   {ENOSPC, 112}, {EPIPE, 109}, {ENOTEMPTY, 145}, {0, 120},
      {EISDIR, 120}, {ERANGE, 120}, {-1, 120},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.win32, ErrnoToWin32(c.code)) << "errno " << c.code;
}

// ---- CMFile ----

TEST(CMFileTest, MapHandsOutThePlaceInTheBuffer) {
  Bytes buffer = kTen;
  CMFile m;
  ASSERT_TRUE(m.Attach(buffer.data(), 10));
  m.Seek(3, kSeekSet);
  uint8_t* p = m.Map(5);
  EXPECT_EQ(buffer.data() + 3, p);
  m.Unmap(p);
  EXPECT_EQ(Bytes(kTen), buffer);
}

TEST(CMFileTest, AttachRefusesANullBufferOrASecondAttach) {
  Bytes first = kTen;
  Bytes second(4, 0);
  CMFile m;
  EXPECT_FALSE(m.Attach(nullptr, 10));
  EXPECT_FALSE(m.IsOpen());
  ASSERT_TRUE(m.Attach(first.data(), 10));
  m.Seek(6, kSeekSet);
  EXPECT_FALSE(m.Attach(second.data(), 4));
  EXPECT_EQ(first.data(), m.Data());
  EXPECT_EQ(10u, m.Size());
  EXPECT_EQ(6u, m.Position());

  // Detached, it answers nothing, leaves the buffer alone and can be attached again.
  m.Close();
  uint8_t b = 0;
  EXPECT_FALSE(m.Read(&b, 1, nullptr));
  EXPECT_EQ(nullptr, m.Map(0));
  EXPECT_EQ(Bytes(kTen), first);
  ASSERT_TRUE(m.Attach(second.data(), 4));
  EXPECT_EQ(0u, m.Position());
  EXPECT_EQ(4u, m.GetSize());
}

TEST(CMFileTest, WriteStaysInsideTheBuffer) {
  Bytes buffer(6, 0);
  CMFile m;
  ASSERT_TRUE(m.Attach(buffer.data(), 4));  // the last two bytes are not the file's
  m.Seek(2, kSeekSet);
  uint32_t done = 0;
  EXPECT_TRUE(m.Write("wxyz", 4, &done));
  EXPECT_EQ(2u, done);
  EXPECT_EQ(4u, m.Position());
  EXPECT_EQ(Bytes({0, 0, 'w', 'x', 0, 0}), buffer);
  EXPECT_FALSE(m.Write("q", 1, &done));
  EXPECT_EQ(4u, m.GetSize());
}

}  // namespace
