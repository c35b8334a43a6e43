#include "tools/tool_errors.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every result number shows with words first and the number after them.
TEST(ResultTextTest, WordsThenTheNumber) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {2, "file not found (error 2, 0x00000002)"},
      {1006,
       "not a valid signed setup file: it was changed after signing, is cut short, or is "
       "signed with other keys than its stub embeds (error 1006, 0x000003EE)"},
      {0x2000000B,
       "no valid signature: the file was changed after signing, or signed with other keys (error "
       "536870923, 0x2000000B)"},
      {0xFFFFFFFF, "a container with a malformed setup program record (error -1, 0xFFFFFFFF)"},
      {4242, "unexpected error (error 4242, 0x00001092)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultText(c.code), c.text);
}

}  // namespace
