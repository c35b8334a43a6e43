#include "format/pe_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/errors.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHeader = 0x80;  // where 0x3C points

// A PE header with `directories` data directories and the certificate-table
// entry naming 0x1234 (PE32+ when `wide`). The bytes end right behind the
// certificate entry.
Bytes Header(bool wide) {
  const uint32_t entry = kHeader + 24 + (wide ? 144 : 128);
  Bytes b(entry + 8, 0);
  b[0] = 'M';
  b[1] = 'Z';
  StoreLe32(&b[0x3C], kHeader);
  std::memcpy(&b[kHeader], "PE\0\0", 4);
  b[kHeader + 4] = wide ? 0x64 : 0x4C;
  b[kHeader + 5] = wide ? 0x86 : 0x01;
  b[kHeader + 20] = wide ? 240 : 224;  // the optional header's size
  StoreLe32(&b[kHeader + 24 + (wide ? 108 : 92)], 16);
  StoreLe32(&b[entry], 0x1234);
  StoreLe32(&b[entry + 4], 0x99);
  return b;
}

struct Edit {
  const char* what;
  bool wide;
  void (*change)(Bytes*);
  uint32_t result;
};

class PeHeaderTest : public testing::TestWithParam<Edit> {};

// The same answer from the walk over memory and over a reader.
TEST_P(PeHeaderTest, FindsTheEntryOrRefuses) {
  const Edit& e = GetParam();
  Bytes b = Header(e.wide);
  e.change(&b);
  PeCertificateEntry fromMemory, fromReader;
  EXPECT_EQ(FindPeCertificateEntry(b.data(), b.size(), &fromMemory), e.result) << e.what;
  auto read = [](void* source, uint64_t offset, void* out, uint32_t count) {
    const Bytes& bytes = *static_cast<const Bytes*>(source);
    if (offset + count > bytes.size()) return false;
    std::memcpy(out, bytes.data() + offset, count);
    return true;
  };
  EXPECT_EQ(FindPeCertificateEntry(read, &b, &fromReader), e.result) << e.what;
  if (e.result != 0) return;
  const uint32_t entry = kHeader + 24 + (e.wide ? 144 : 128);
  EXPECT_EQ(fromMemory.entryAt, entry);
  EXPECT_EQ(fromMemory.checksumAt, kHeader + 24 + 64);
  EXPECT_EQ(fromMemory.tableOffset, LoadLe32(&b[entry]));
  EXPECT_EQ(fromReader.entryAt, fromMemory.entryAt);
  EXPECT_EQ(fromReader.checksumAt, fromMemory.checksumAt);
  EXPECT_EQ(fromReader.tableOffset, fromMemory.tableOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeHeaderTest,
    testing::Values(
        Edit{"PE32+", true, [](Bytes*) {}, 0}, Edit{"PE32", false, [](Bytes*) {}, 0},
        Edit{"Itanium takes the wide layout", true,
             [](Bytes* b) {
               (*b)[kHeader + 4] = 0x00;
               (*b)[kHeader + 5] = 0x02;
             },
             0},
        Edit{"ZM", true, [](Bytes* b) { std::swap((*b)[0], (*b)[1]); }, 0},
        Edit{"no table named", true, [](Bytes* b) { StoreLe32(&(*b)[kHeader + 24 + 144], 0); }, 0},
        Edit{"only the entry's offset word", true, [](Bytes* b) { b->resize(b->size() - 4); }, 0},
        Edit{"entry cut short", true, [](Bytes* b) { b->resize(b->size() - 5); },
             orverr::kBadFormat},
        Edit{"PE32 entry read with the wide layout", false,
             [](Bytes* b) {
               (*b)[kHeader + 4] = 0x64;
               (*b)[kHeader + 5] = 0x86;
             },
             orverr::kBadFormat},
        Edit{"no MZ", true, [](Bytes* b) { (*b)[0] = 'N'; }, orverr::kBadFormat},
        Edit{"no PE signature", true, [](Bytes* b) { (*b)[kHeader + 2] = 1; }, orverr::kBadFormat},
        Edit{"header offset past the end", true,
             [](Bytes* b) { StoreLe32(&(*b)[0x3C], 0xFFFFFFF0u); }, orverr::kBadFormat},
        Edit{"optional header of 95 bytes", true, [](Bytes* b) { (*b)[kHeader + 20] = 95; },
             orverr::kBadFormat},
        Edit{"optional header of 96 bytes", true, [](Bytes* b) { (*b)[kHeader + 20] = 96; }, 0},
        Edit{"four directories", true, [](Bytes* b) { StoreLe32(&(*b)[kHeader + 24 + 108], 4); },
             orverr::kBadFormat},
        Edit{"five directories", true, [](Bytes* b) { StoreLe32(&(*b)[kHeader + 24 + 108], 5); },
             0},
        Edit{"shorter than 0x40", true, [](Bytes* b) { b->resize(0x3E); }, orverr::kBadFormat}));

}  // namespace
