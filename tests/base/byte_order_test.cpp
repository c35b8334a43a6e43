#include "base/byte_order.h"

#include <gtest/gtest.h>

namespace {

// The lowest byte comes first, whatever the host's order.
TEST(ByteOrderTest, LoadsAndStoresLittleEndian) {
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x84, 0x05, 0x06, 0x07, 0xF8};
  EXPECT_EQ(LoadLe16(bytes), 0x0201u);
  EXPECT_EQ(LoadLe32(bytes), 0x84030201u);
  EXPECT_EQ(LoadLe32(bytes + 1), 0x05840302u);  // unaligned
  EXPECT_EQ(LoadLe64(bytes), 0xF807060584030201ull);

  uint8_t out[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
  StoreLe32(out + 1, 0x84030201u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0x01);
  EXPECT_EQ(out[4], 0x84);
  EXPECT_EQ(out[5], 0);
  StoreLe64(out, 0xF807060584030201ull);
  EXPECT_EQ(0, std::memcmp(out, bytes, 8));
  EXPECT_EQ(out[8], 0xAA);  // nothing written past the word
}

}  // namespace
