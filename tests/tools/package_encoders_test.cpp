// The builder's packers make what the stub's decoders read, at every level
// and across the zlib packer's piece boundaries, and they refuse a source
// that does not give the size promised.
#include "tools/package_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/data_packer.h"
#include "base/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr PackLevel kLevels[] = {PackLevel::kFast, PackLevel::kNormal, PackLevel::kMax};

Bytes Content(const std::string& kind, size_t size) {
  Bytes out(size);
  std::mt19937 rng(static_cast<unsigned>(size));
  static const char* const kWords[] = {"setup ", "file ", "stub ", "package ", "level "};
  for (size_t i = 0; i < size;) {
    if (kind == "random") {
      out[i++] = static_cast<uint8_t>(rng());
    } else if (kind == "zeros") {
      out[i++] = 0;
    } else {
      for (const char* w = kWords[rng() % 5]; *w && i < size; ++w)
        out[i++] = static_cast<uint8_t>(*w);
    }
  }
  return out;
}

// A zlib stream as the record writer lays it out: header, pieces, Adler-32.
Bytes ZlibStream(PackLevel level, const Bytes& content) {
  Bytes out(2);
  ZlibStreamHeader(level, out.data());
  size_t at = 0;
  do {
    const size_t piece = std::min(content.size() - at, kDeflatePieceSize);
    EXPECT_EQ(DeflatePiece(level, content.data() + at, piece, at + piece == content.size(), &out),
              0);
    at += piece;
  } while (at < content.size());
  uint8_t adler[4];
  StoreBe32(adler, Adler32(1, content.data(), content.size()));
  out.insert(out.end(), adler, adler + 4);
  return out;
}

struct EncodeCase {
  std::string kind;
  size_t size;
};

std::string CaseName(const ::testing::TestParamInfo<EncodeCase>& info) {
  return info.param.kind + "_" + std::to_string(info.param.size);
}

class ZlibPiecesTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(ZlibPiecesTest, StubsDecoderReadsEveryLevel) {
  const Bytes content = Content(GetParam().kind, GetParam().size);
  for (PackLevel level : kLevels) {
    SCOPED_TRACE(PackLevelName(level));
    const Bytes stream = ZlibStream(level, content);
    EXPECT_LE(stream.size(), ZlibStreamBound(content.size()));
    // The header is a valid zlib header: a multiple of 31, deflate, 32 KiB.
    EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
    EXPECT_EQ(stream[0], 0x78);
    Bytes back(content.size() + 1);
    uint32_t size = static_cast<uint32_t>(back.size());
    DataPackerZlib zlib;
    ASSERT_EQ(zlib.Unpack(stream.data(), static_cast<uint32_t>(stream.size()), back.data(), &size),
              0);
    back.resize(size);
    EXPECT_TRUE(back == content);
  }
}

// Piece boundaries: none, just below, at and just past one piece, and three.
INSTANTIATE_TEST_SUITE_P(Sizes, ZlibPiecesTest,
                         ::testing::Values(EncodeCase{"text", 0}, EncodeCase{"text", 1},
                                           EncodeCase{"random", 1000},
                                           EncodeCase{"text", kDeflatePieceSize - 1},
                                           EncodeCase{"random", kDeflatePieceSize},
                                           EncodeCase{"text", kDeflatePieceSize + 1},
                                           EncodeCase{"zeros", 2 * kDeflatePieceSize + 12345},
                                           EncodeCase{"random", 2 * kDeflatePieceSize + 7}),
                         CaseName);

TEST(ZlibPiecesTest, EveryPieceButTheLastEndsAtAByteBoundaryWithTheSyncMarker) {
  const Bytes content = Content("text", 5000);
  for (PackLevel level : kLevels) {
    SCOPED_TRACE(PackLevelName(level));
    Bytes piece;
    ASSERT_EQ(DeflatePiece(level, content.data(), content.size(), false, &piece), 0);
    ASSERT_GE(piece.size(), 4u);
    EXPECT_EQ(0, std::memcmp(piece.data() + piece.size() - 4, "\x00\x00\xFF\xFF", 4));
    // Packed alone, the same piece as a last one is a complete raw stream
    // that ends with the final block instead.
    Bytes last;
    ASSERT_EQ(DeflatePiece(level, content.data(), content.size(), true, &last), 0);
    EXPECT_GE(piece.size(), last.size() + 4);
    EXPECT_LE(piece.size(), last.size() + 5);
  }
}

TEST(ZlibPiecesTest, SameContentSameBytes) {
  const Bytes content = Content("text", 3 * kDeflatePieceSize / 2);
  EXPECT_TRUE(ZlibStream(PackLevel::kNormal, content) == ZlibStream(PackLevel::kNormal, content));
}

// ---- LZMA ----

class VectorSource : public LzmaSource {
 public:
  VectorSource(const Bytes& data, size_t extra = 0) : data_(data), extra_(extra) {}
  bool Read(uint8_t* out, size_t size, size_t* got) override {
    const size_t left = data_.size() + extra_ - at_;
    *got = std::min(size, left);
    for (size_t i = 0; i < *got; ++i, ++at_) out[i] = at_ < data_.size() ? data_[at_] : 0x55;
    return true;
  }

 private:
  const Bytes& data_;
  size_t extra_;
  size_t at_ = 0;
};

class VectorSink : public LzmaSink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    out.insert(out.end(), data, data + size);
    return true;
  }
  Bytes out;
};

class LzmaStreamTest : public ::testing::TestWithParam<EncodeCase> {};

// With its match finder on a second thread the encoder writes the same bytes.
TEST_P(LzmaStreamTest, StubsDecoderReadsEveryLevelWithEitherNumberOfThreads) {
  const Bytes content = Content(GetParam().kind, GetParam().size);
  for (PackLevel level : kLevels) {
    SCOPED_TRACE(PackLevelName(level));
    VectorSource source(content);
    VectorSink sink;
    ASSERT_EQ(LzmaPackStream(level, content.size(), 1, &source, &sink, nullptr), 0);
    VectorSource again(content);
    VectorSink threaded;
    ASSERT_EQ(LzmaPackStream(level, content.size(), 2, &again, &threaded, nullptr), 0);
    EXPECT_TRUE(threaded.out == sink.out);
    EXPECT_LE(sink.out.size(), LzmaStreamBound(content.size()));
    ASSERT_GE(sink.out.size(), 5u);
    EXPECT_EQ(sink.out[0], 0x5D);  // lc 3, lp 0, pb 2
    Bytes back(content.size());
    uint32_t size = static_cast<uint32_t>(back.size());
    DataPackerLzma lzma;
    ASSERT_EQ(
        lzma.Unpack(sink.out.data(), static_cast<uint32_t>(sink.out.size()), back.data(), &size),
        0);
    EXPECT_EQ(size, content.size());
    EXPECT_TRUE(back == content);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LzmaStreamTest,
                         ::testing::Values(EncodeCase{"text", 0}, EncodeCase{"random", 1},
                                           EncodeCase{"text", 100000},
                                           EncodeCase{"random", 300000}),
                         CaseName);

// The dictionary named in the header shrinks to the content (at least
// 4 KiB), so small packages take little memory to make; the decoder needs
// none of its own.
TEST(LzmaStreamTest, DictionaryIsTheLevelsOrTheContentsSize) {
  const struct {
    PackLevel level;
    size_t size;
    uint32_t dictionary;
  } cases[] = {
      {PackLevel::kNormal, 1000, 1u << 12},
      {PackLevel::kNormal, 100000, 1u << 17},
      {PackLevel::kMax, 150000, 3u << 16},
      {PackLevel::kFast, 0, 1u << 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PackLevelName(c.level)) + " " + std::to_string(c.size));
    const Bytes content = Content("text", c.size);
    VectorSource source(content);
    VectorSink sink;
    ASSERT_EQ(LzmaPackStream(c.level, content.size(), 1, &source, &sink, nullptr), 0);
    EXPECT_EQ(LoadLe32(sink.out.data() + 1), c.dictionary);
  }
}

TEST(LzmaStreamTest, SourceThatDoesNotGiveTheSizePromisedIsRefused) {
  const Bytes content = Content("text", 5000);
  {
    SCOPED_TRACE("fewer bytes");
    VectorSource source(content);
    VectorSink sink;
    EXPECT_EQ(LzmaPackStream(PackLevel::kFast, content.size() + 10, 1, &source, &sink, nullptr),
              kLzmaReadFailed);
  }
  {
    SCOPED_TRACE("more bytes");
    VectorSource source(content, 10);
    VectorSink sink;
    EXPECT_EQ(LzmaPackStream(PackLevel::kFast, content.size(), 1, &source, &sink, nullptr),
              kLzmaReadFailed);
  }
}

TEST(LzmaStreamTest, StopEndsThePacking) {
  const Bytes content = Content("random", 2 << 20);
  std::atomic<bool> stop{true};
  VectorSource source(content);
  VectorSink sink;
  EXPECT_EQ(LzmaPackStream(PackLevel::kFast, content.size(), 1, &source, &sink, &stop),
            kLzmaStopped);
}

TEST(PackLevelTest, NamesRoundTrip) {
  for (PackLevel level : kLevels) {
    PackLevel parsed = PackLevel::kFast;
    ASSERT_TRUE(ParsePackLevel(PackLevelName(level), &parsed));
    EXPECT_EQ(parsed, level);
  }
  PackLevel unchanged = PackLevel::kMax;
  for (const char* bad : {"", "Fast", "9", "ultra"}) {
    EXPECT_FALSE(ParsePackLevel(bad, &unchanged)) << bad;
  }
  EXPECT_EQ(unchanged, PackLevel::kMax);
}

}  // namespace
