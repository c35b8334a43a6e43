#include "archive/data_packer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"

extern "C" {
#include <LzmaDec.h>
#include <LzmaEnc.h>
}

namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Cut;
using testsupport::WithByte;

// ---- Streams made by the libraries themselves, not by the packers ----

void* TestAlloc(void*, size_t size) {
  return size ? std::malloc(size) : nullptr;
}
void TestFree(void*, void* p) {
  std::free(p);
}
ISzAlloc g_alloc = {TestAlloc, TestFree};

struct LzmaParams {
  int lc = 3, lp = 0, pb = 2;
  uint32_t dictSize = 1u << 24;
  bool endMark = false;
};

Bytes SdkLzmaEncode(const Bytes& data, const LzmaParams& p) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.lc = p.lc;
  props.lp = p.lp;
  props.pb = p.pb;
  props.dictSize = p.dictSize;
  props.writeEndMark = p.endMark;
  props.numThreads = 1;
  Bytes out(data.size() + data.size() / 2 + 1024);
  SizeT dataLen = out.size() - LZMA_PROPS_SIZE;
  SizeT propsLen = LZMA_PROPS_SIZE;
  const SRes res =
      LzmaEncode(out.data() + LZMA_PROPS_SIZE, &dataLen, data.data(), data.size(), &props,
                 out.data(), &propsLen, p.endMark, nullptr, &g_alloc, &g_alloc);
  EXPECT_EQ(SZ_OK, res);
  out.resize(LZMA_PROPS_SIZE + dataLen);
  return out;
}

Bytes ZlibCompress(const Bytes& data) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  Bytes out(len);
  EXPECT_EQ(Z_OK, compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 9));
  out.resize(len);
  return out;
}

// A zlib header with method 8 and the given window bits, its check bits right.
Bytes ZlibHeader(int windowBits) {
  const uint8_t cmf = static_cast<uint8_t>(((windowBits - 8) << 4) | 8);
  uint8_t flg = 0x80;  // level class 2, no dictionary
  while ((cmf * 256 + flg) % 31 != 0) ++flg;
  return {cmf, flg};
}

// ---- The result numbers of both packers in one table ----

enum class Codec { kZlib, kLzma };
enum class Call { kPack, kUnpack };
constexpr int64_t kAnySize = -1;

struct PackerCase {
  std::string name;
  Codec codec;
  Call call;
  Bytes input;
  uint32_t capacity;
  int32_t result;
  int64_t produced;  // the destination length after the call; kAnySize: not looked at
  bool nullSource = false;
  bool nullDestination = false;
};

// 14 bytes whose LZMA stream without end marker also ends a stream of their
// first 13: the last zero byte is coded without moving the range coder's low
// end, so the encoder writes the same bytes for both contents.
const Bytes kZeroTail = {'n', 'e', 's', 0, 'j', 0, 'n', 'l', 'k', 0, 'g', 0, 'w', 0};

std::vector<PackerCase> MakePackerCases() {
  // 5000 bytes of the sample end in a match, so that one byte less room
  // leaves no data byte unread but cuts that match short.
  const Bytes text = testsupport::SampleText(5000);
  const uint32_t n = static_cast<uint32_t>(text.size());
  const Bytes z = ZlibCompress(text);
  const Bytes lz = SdkLzmaEncode(text, {});
  const Bytes lzZeroTail = SdkLzmaEncode(kZeroTail, {});
  const uint32_t nZeroTail = static_cast<uint32_t>(kZeroTail.size());
  LzmaParams marked;
  marked.endMark = true;
  const Bytes lzMarked = SdkLzmaEncode(text, marked);
  const Bytes zlibHeaderOk = ZlibHeader(15);
  Bytes badCheck = z;
  badCheck[1] ^= 0x01;
  Bytes badAdler = z;
  badAdler.back() ^= 0xFF;

  const Codec Z = Codec::kZlib;
  const Codec L = Codec::kLzma;
  const Call P = Call::kPack;
  const Call U = Call::kUnpack;
  std::vector<PackerCase> cases = {
      // zlib, packing
      {"zlib pack into no destination", Z, P, text, 100, -2, kAnySize, false, true},
      {"zlib pack from no source", Z, P, {}, 100, -2, kAnySize, true},
      {"zlib pack into a small destination", Z, P, text, 10, -5, kAnySize},
      {"zlib pack into no room", Z, P, text, 0, -5, kAnySize},
      // zlib, unpacking
      {"zlib exact capacity", Z, U, z, n, 0, n},
      {"zlib larger capacity", Z, U, z, n + 100, 0, n},
      {"zlib one byte short", Z, U, z, n - 1, -5, n - 1},
      {"zlib bytes behind the stream", Z, U, Concat(z, {1, 2, 3, 4, 5}), n, 0, n},
      {"zlib stream cut short", Z, U, Cut(z, z.size() / 2), n, -3, kAnySize},
      {"zlib stream without its check value", Z, U, Cut(z, z.size() - 4), n, -3, n},
      {"zlib wrong check value", Z, U, badAdler, n, -3, n},
      {"zlib wrong header check bits", Z, U, badCheck, n, -3, 0},
      {"zlib 64 KiB window", Z, U, Concat(ZlibHeader(16), Bytes(z.begin() + 2, z.end())), n, -3, 0},
      {"zlib preset dictionary", Z, U, testsupport::Fixture("python_preset_dict.zlib"), 1000, -3,
       0},
      {"zlib header only", Z, U, zlibHeaderOk, n, -3, 0},
      {"zlib empty input", Z, U, {}, n, -3, 0},
      {"zlib unpack into no destination", Z, U, z, n, -2, 0, false, true},
      // LZMA, packing
      {"lzma pack with room for the properties only", L, P, text, 5, 234, kAnySize},
      {"lzma pack into no room", L, P, text, 0, 234, kAnySize},
      {"lzma pack into a small destination", L, P, text, 40, 7, kAnySize},
      {"lzma pack of empty input, one byte short", L, P, {}, 9, 7, kAnySize},
      // LZMA, unpacking
      {"lzma exact capacity", L, U, lz, n, 0, n},
      {"lzma shorter than the properties", L, U, Cut(lz, 3), n, 6, 0},
      {"lzma properties only", L, U, Cut(lz, 5), n, 6, 0},
      {"lzma four data bytes", L, U, Cut(lz, 9), n, 6, 0},
      {"lzma properties byte 225", L, U, WithByte(lz, 0, 225), n, 4, 0},
      {"lzma properties byte 225 and no data", L, U, WithByte(Cut(lz, 5), 0, 225), n, 4, 0},
      {"lzma first data byte not 0", L, U, WithByte(lz, 5, 1), n, 1, 0},
      {"lzma stream cut short", L, U, Cut(lz, lz.size() / 2), n, 6, kAnySize},
      {"lzma one byte behind the stream", L, U, Concat(lz, {0}), n, 1001, n},
      {"lzma capacity short of the content", L, U, lz, n / 2, 1001, n / 2},
      {"lzma capacity one byte short inside the last match, stream all read", L, U, lz, n - 1, 1001,
       n - 1},
      // The stream cannot tell: it is also the whole stream of the shorter content.
      {"lzma capacity one byte short of a zero tail, stream all read", L, U, lzZeroTail,
       nZeroTail - 1, 0, nZeroTail - 1},
      {"lzma capacity two bytes short of a zero tail", L, U, lzZeroTail, nZeroTail - 2, 1001,
       nZeroTail - 2},
      {"lzma zero tail, exact capacity", L, U, lzZeroTail, nZeroTail, 0, nZeroTail},
      {"lzma end marker, exact capacity", L, U, lzMarked, n, 1001, n},
      {"lzma end marker, one byte more room", L, U, lzMarked, n + 1, 0, n},
      {"lzma unpack into no destination", L, U, lz, n, 5, 0, false, true},
  };
  return cases;
}

TEST(DataPackerTest, ResultNumbers) {
  DataPackerZlib zlib;
  DataPackerLzma lzma;
  for (const PackerCase& c : MakePackerCases()) {
    SCOPED_TRACE(c.name);
    // Exactly sized copies, so that the sanitizers see any access beyond them.
    const uint32_t srcLen = c.nullSource ? 100 : static_cast<uint32_t>(c.input.size());
    std::unique_ptr<uint8_t[]> src(c.nullSource ? nullptr : new uint8_t[c.input.size()]);
    if (src) std::copy(c.input.begin(), c.input.end(), src.get());
    constexpr size_t kGuard = 16;
    std::vector<uint8_t> dst(c.capacity + kGuard, 0xCC);
    uint8_t* out = c.nullDestination ? nullptr : dst.data();

    DataPacker& packer = c.codec == Codec::kZlib ? static_cast<DataPacker&>(zlib) : lzma;
    uint32_t len = c.capacity;
    const int32_t result = c.call == Call::kPack ? packer.Pack(src.get(), srcLen, out, &len)
                                                 : packer.Unpack(src.get(), srcLen, out, &len);
    EXPECT_EQ(c.result, result);
    if (c.produced != kAnySize) {
      EXPECT_EQ(c.produced, len);
    }
    for (size_t i = c.capacity; i < dst.size(); ++i)
      ASSERT_EQ(0xCC, dst[i]) << "wrote past capacity";
  }
}

// ---- Stream layouts ----

TEST(DataPackerTest, EmptyInputGivesTheShortestStreams) {
  const struct {
    const char* name;
    std::unique_ptr<DataPacker> packer;
    Bytes stream;
  } kCases[] = {
      {"zlib",
       std::make_unique<DataPackerZlib>(),
       {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"lzma",
       std::make_unique<DataPackerLzma>(),
       {0x5D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out(64, 0xCC);
    uint32_t len = static_cast<uint32_t>(out.size());
    const uint8_t none = 0;
    ASSERT_EQ(0, c.packer->Pack(&none, 0, out.data(), &len));
    out.resize(len);
    EXPECT_EQ(c.stream, out);

    uint8_t sink = 0xCC;
    uint32_t produced = 0;
    EXPECT_EQ(0, c.packer->Unpack(out.data(), len, &sink, &produced));
    EXPECT_EQ(0u, produced);
    EXPECT_EQ(0xCC, sink);
  }
}

// Without an end marker the capacity alone says where the content ends: the
// same bytes are the whole stream of kZeroTail and of all but its last byte,
// whether the SDK's encoder or Pack makes them, and Unpack gives either
// content as asked.
TEST(DataPackerTest, LzmaStreamWithoutEndMarkerEndsWhereTheCapacitySays) {
  const Bytes shorter = Cut(kZeroTail, kZeroTail.size() - 1);
  const Bytes stream = SdkLzmaEncode(kZeroTail, {});
  EXPECT_EQ(stream, SdkLzmaEncode(shorter, {}));
  DataPackerLzma lzma;
  for (const Bytes* content : {&kZeroTail, &shorter}) {
    SCOPED_TRACE(content->size());
    Bytes packed(lzma.MaxPackedSize(static_cast<uint32_t>(content->size())));
    uint32_t len = static_cast<uint32_t>(packed.size());
    ASSERT_EQ(
        0, lzma.Pack(content->data(), static_cast<uint32_t>(content->size()), packed.data(), &len));
    packed.resize(len);
    EXPECT_EQ(stream, packed);

    Bytes out(content->size(), 0xCC);
    uint32_t produced = static_cast<uint32_t>(out.size());
    ASSERT_EQ(
        0, lzma.Unpack(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), &produced));
    EXPECT_EQ(content->size(), produced);
    EXPECT_EQ(*content, out);
  }
}

TEST(DataPackerTest, ZlibDecodesAStreamMadeByPython) {
  const Bytes stream = testsupport::Fixture("python_level6.zlib");
  const Bytes text = testsupport::Fixture("python_level6.txt");
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(0x9C, stream[1]);  // level class 2: not what Pack writes
  Bytes out(text.size() + 10);
  uint32_t len = static_cast<uint32_t>(out.size());
  DataPackerZlib zlib;
  ASSERT_EQ(0, zlib.Unpack(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), &len));
  out.resize(len);
  EXPECT_EQ(text, out);
}

TEST(DataPackerTest, ZlibPackOutputIsAPlainZlibStream) {
  const Bytes text = testsupport::SampleText(50000);
  DataPackerZlib zlib;
  Bytes packed(zlib.MaxPackedSize(static_cast<uint32_t>(text.size())));
  uint32_t len = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(0, zlib.Pack(text.data(), static_cast<uint32_t>(text.size()), packed.data(), &len));
  EXPECT_EQ(0x78, packed[0]);
  EXPECT_EQ(0xDA, packed[1]);

  Bytes back(text.size());
  uLongf backLen = static_cast<uLongf>(back.size());
  ASSERT_EQ(Z_OK, uncompress(back.data(), &backLen, packed.data(), len));
  EXPECT_EQ(text, back);
}

// The properties come from the stream's header, not from what Pack would write.
TEST(DataPackerTest, LzmaDecodesStreamsOfTheSdkEncoder) {
  const Bytes text = testsupport::SampleText(30000);
  LzmaParams unusual;
  unusual.lc = 0;
  unusual.lp = 2;
  unusual.pb = 0;
  unusual.dictSize = 1u << 12;
  for (const LzmaParams& p : {LzmaParams{}, unusual}) {
    SCOPED_TRACE(p.lc);
    const Bytes stream = SdkLzmaEncode(text, p);
    Bytes out(text.size());
    uint32_t len = static_cast<uint32_t>(out.size());
    DataPackerLzma lzma;
    ASSERT_EQ(0,
              lzma.Unpack(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), &len));
    EXPECT_EQ(text.size(), len);
    EXPECT_EQ(text, out);
  }
}

TEST(DataPackerTest, LzmaPackOutputDecodesWithTheSdkDecoder) {
  const Bytes text = testsupport::SampleText(70000);
  DataPackerLzma lzma;
  Bytes packed(lzma.MaxPackedSize(static_cast<uint32_t>(text.size())));
  uint32_t len = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(0, lzma.Pack(text.data(), static_cast<uint32_t>(text.size()), packed.data(), &len));
  EXPECT_EQ(Bytes({0x5D, 0x00, 0x00, 0x00, 0x01}), Cut(packed, 5));
  EXPECT_EQ(0, packed[5]);

  Bytes back(text.size());
  SizeT backLen = back.size();
  SizeT dataLen = len - LZMA_PROPS_SIZE;
  ELzmaStatus status;
  // LZMA_FINISH_END: the stream must end exactly at the content's size, without a marker.
  ASSERT_EQ(SZ_OK, LzmaDecode(back.data(), &backLen, packed.data() + LZMA_PROPS_SIZE, &dataLen,
                              packed.data(), LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &g_alloc));
  EXPECT_EQ(LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK, status);
  EXPECT_EQ(len - LZMA_PROPS_SIZE, dataLen);
  EXPECT_EQ(text, back);
}

// Data that does not pack still fits in MaxPackedSize, and comes back whole.
TEST(DataPackerTest, IncompressibleDataFitsTheBoundAndRoundTrips) {
  const Bytes data = testsupport::RandomBytes(200000, 99);
  const uint32_t n = static_cast<uint32_t>(data.size());
  DataPackerZlib zlib;
  DataPackerLzma lzma;
  for (DataPacker* packer : {static_cast<DataPacker*>(&zlib), static_cast<DataPacker*>(&lzma)}) {
    SCOPED_TRACE(packer == &zlib ? "zlib" : "lzma");
    Bytes packed(packer->MaxPackedSize(n));
    uint32_t len = static_cast<uint32_t>(packed.size());
    ASSERT_EQ(0, packer->Pack(data.data(), n, packed.data(), &len));
    EXPECT_GT(len, n);
    Bytes back(n);
    uint32_t backLen = n;
    ASSERT_EQ(0, packer->Unpack(packed.data(), len, back.data(), &backLen));
    EXPECT_EQ(n, backLen);
    EXPECT_EQ(data, back);
  }
}

TEST(DataPackerTest, MaxPackedSize) {
  const struct {
    uint32_t n, zlib, lzma;
  } kCases[] = {
      {0, 12, 16384},
      {1000, 1013, 17484},
      {999, 1011, 17482},
      {10'000'000, 10'010'012, 11'016'384},
      // 32-bit arithmetic: the LZMA product wraps before the division.
      {0xFFFFFFFFu, 0xFFFFFFFFu + 4294967u + 12u, (0xFFFFFFFFu * 11u) / 10u + 16384u},
  };
  DataPackerZlib zlib;
  DataPackerLzma lzma;
  for (const auto& c : kCases) {
    EXPECT_EQ(c.zlib, zlib.MaxPackedSize(c.n)) << c.n;
    EXPECT_EQ(c.lzma, lzma.MaxPackedSize(c.n)) << c.n;
  }
  EXPECT_EQ(4294978u, zlib.MaxPackedSize(0xFFFFFFFFu));
  EXPECT_EQ(429513112u, lzma.MaxPackedSize(0xFFFFFFFFu));
}

}  // namespace
