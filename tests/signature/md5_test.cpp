#include "signature/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/errors.h"
#include "signature/signed_blocks.h"
#include "tests/support/files.h"

namespace {

using testsupport::Bytes;

std::string HexOf(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += kDigits[digest[i] >> 4];
    s += kDigits[digest[i] & 15];
  }
  return s;
}

std::string Md5Hex(const Bytes& data) {
  uint8_t d[16];
  Md5Buffer(data.data(), data.size(), d);
  return HexOf(d);
}

Bytes LengthPattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

Bytes BigPattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(uint32_t(i * 2654435761u) >> 24);
  return b;
}

// The digests of md5_reference.txt (made with Python's hashlib), by kind and length.
std::map<std::pair<std::string, size_t>, std::string> Reference() {
  std::ifstream in(std::string(ORVSFX_SIGNATURE_TEST_DIR) + "/md5_reference.txt");
  std::map<std::pair<std::string, size_t>, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, hex;
    size_t n;
    fields >> kind >> n >> hex;
    out[{kind, n}] = hex;
  }
  return out;
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    const Bytes data(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(Md5Hex(data), c.digest) << '"' << c.text << '"';
  }
}

// Every length from 0 to 200 crosses the padding cases: a final block with
// room for the length (below 56 mod 64), one without, and exact multiples.
TEST(Md5, EveryLengthUpTo200MatchesHashlib) {
  const auto reference = Reference();
  ASSERT_EQ(reference.size(), 202u) << "md5_reference.txt not found or incomplete";
  for (size_t n = 0; n <= 200; ++n) {
    EXPECT_EQ(Md5Hex(LengthPattern(n)), reference.at({"len", n})) << "length " << n;
  }
}

// Streaming: the same digest whatever the cut of the input into pieces.
TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
  const Bytes data = testsupport::RandomBytes(1000, 7);
  const std::string whole = Md5Hex(data);
  for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 999}) {
    Md5Context ctx;
    Md5Init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece) {
      Md5Update(&ctx, data.data() + at, std::min(piece, data.size() - at));
    }
    uint8_t d[16];
    Md5Final(&ctx, d);
    EXPECT_EQ(HexOf(d), whole) << "pieces of " << piece;
  }
}

TEST(Md5, FilePrefixOfSeveralMegabytesMatchesHashlib) {
  const auto reference = Reference();
  const size_t n = 5 * 1024 * 1024 + 13;  // not a multiple of any buffer size
  ASSERT_TRUE(reference.count({"big", n}));
  testsupport::TempDir dir;
  const Bytes big = BigPattern(n);
  testsupport::WriteFile(dir.Path("big.bin"), big);
  uint8_t d[16];
  ASSERT_EQ(Md5FilePrefix(dir.WidePath("big.bin").c_str(), 0, d), 0u);
  EXPECT_EQ(HexOf(d), reference.at({"big", n}));
  // A prefix that ends inside a read buffer, counted back from the end.
  ASSERT_EQ(Md5FilePrefix(dir.WidePath("big.bin").c_str(), -12345, d), 0u);
  EXPECT_EQ(HexOf(d), Md5Hex(Bytes(big.begin(), big.end() - 12345)));
}

TEST(Md5, FilePrefixLengths) {
  testsupport::TempDir dir;
  const Bytes data = testsupport::RandomBytes(3000, 3);
  testsupport::WriteFile(dir.Path("f.bin"), data);
  const int64_t size = static_cast<int64_t>(data.size());
  const struct {
    int64_t length;
    uint32_t result;
    size_t digested;
  } kCases[] = {
      {0, 0, data.size()},       // 0: the whole file
      {size, 0, data.size()},    // exactly the size
      {1, 0, 1},                 // one byte
      {2049, 0, 2049},           // past one 2 KiB piece
      {-1, 0, data.size() - 1},  // counted back from the end
      {-size, 0, 0},             // back to the start: the empty digest
      {size + 1, orverr::kDataInvalid, 0},
      {-size - 1, orverr::kDataInvalid, 0},
  };
  for (const auto& c : kCases) {
    uint8_t d[16];
    std::memset(d, 0xAA, sizeof d);
    EXPECT_EQ(Md5FilePrefix(dir.WidePath("f.bin").c_str(), c.length, d), c.result)
        << "length " << c.length;
    if (c.result == 0) {
      EXPECT_EQ(HexOf(d), Md5Hex(Bytes(data.begin(), data.begin() + c.digested)))
          << "length " << c.length;
    } else {
      EXPECT_EQ(HexOf(d), std::string(32, '0')) << "output not zeroed on failure";
    }
  }
}

TEST(Md5, FilePrefixOfAMissingFileGivesTheFilesNumber) {
  testsupport::TempDir dir;
  uint8_t d[16];
  EXPECT_EQ(Md5FilePrefix(dir.WidePath("missing.bin").c_str(), 0, d), orverr::kFileNotFound);
}

TEST(Md5, PrintableBytesIgnoreControlAndHighBytes) {
  const std::string plain = "line one line two ~";
  const std::string noisy = "line one\r\n\t line two\x80\xff ~\x1f\x7f";
  uint8_t a[16], b[16], c[16];
  Md5PrintableBytes(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), a);
  Md5PrintableBytes(reinterpret_cast<const uint8_t*>(noisy.data()), noisy.size(), b);
  // 0x7F counts as printable, so the noisy text carries one byte more.
  const std::string expected = plain + "\x7f";
  Md5Buffer(reinterpret_cast<const uint8_t*>(expected.data()), expected.size(), c);
  EXPECT_EQ(HexOf(b), HexOf(c));
  EXPECT_NE(HexOf(a), HexOf(b));
  // Longer than the filter's internal chunk, all printable: the plain digest.
  const Bytes text(5000, 'x');
  Md5PrintableBytes(text.data(), text.size(), a);
  EXPECT_EQ(HexOf(a), Md5Hex(text));
}

}  // namespace
