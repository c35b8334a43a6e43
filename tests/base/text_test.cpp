#include "base/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::wstring Take(wchar_t* p) {
  std::unique_ptr<wchar_t[]> owned(p);
  return owned ? std::wstring(owned.get()) : std::wstring(L"<null>");
}

struct JoinCase {
  const wchar_t* dir;
  const wchar_t* name;
  const wchar_t* expected;
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, Joins) {
  const JoinCase& c = GetParam();
  EXPECT_EQ(Take(JoinPath(c.dir, c.name)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathTest,
    testing::Values(
        // One backslash is added only where neither side has one.
        JoinCase{L"C:\\a", L"b", L"C:\\a\\b"}, JoinCase{L"C:\\a\\", L"b", L"C:\\a\\b"},
        JoinCase{L"C:\\a", L"\\b", L"C:\\a\\b"}, JoinCase{L"C:\\a\\", L"\\b", L"C:\\a\\\\b"},
        // Quotes: a quoted directory keeps the name inside its quotes; one that
        // only ends with a quote loses it.
        JoinCase{L"\"C:\\a\"", L"b", L"\"C:\\a\\b\""},
        JoinCase{L"\"C:\\a\\\"", L"b", L"\"C:\\a\\b\""}, JoinCase{L"C:\\a\"", L"b", L"C:\\a\\b"},
        JoinCase{L"\"", L"b", L"\"b\""}, JoinCase{L"\"\"", L"b", L"\"b\""},
        // Empty sides.
        JoinCase{L"", L"b", L"b"}, JoinCase{nullptr, L"b", L"b"}, JoinCase{L"", nullptr, L""},
        JoinCase{L"C:\\a\"", L"", L"C:\\a\""}, JoinCase{L"C:\\a", nullptr, L"C:\\a"},
        // A stream name follows the directory directly, its backslash dropped.
        JoinCase{L"C:\\a\\", L":s", L"C:\\a:s"}, JoinCase{L"C:\\a", L":s", L"C:\\a:s"},
        JoinCase{L"\"C:\\a\\\"", L":s", L"\"C:\\a:s\""}));

TEST(NarrowToWideTest, EachByteBecomesTheCodeUnitOfTheSameValue) {
  const char text[] = "A\xE9\xFF\x01z";
  EXPECT_EQ(Take(NarrowToWideN(text, sizeof text - 1)), std::wstring(L"A\u00E9\u00FF\u0001z"));
  EXPECT_EQ(Take(NarrowToWideN("", 0)), L"");
}

TEST(NarrowToWideTest, CountedFormStopsAtZeroOrCount) {
  EXPECT_EQ(Take(NarrowToWideN("abc\0def", 7)), L"abc");
  EXPECT_EQ(Take(NarrowToWideN("abcdef", 3)), L"abc");
  EXPECT_EQ(Take(NarrowToWideN("abc", 0)), L"");
}

TEST(DupWideStringTest, CopiesWithTerminatorAndPassesNullOn) {
  const wchar_t text[] = L"C:\\x y";
  std::unique_ptr<wchar_t[]> copy(DupWideString(text));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), text);
  EXPECT_EQ(std::wstring(copy.get()), text);
  EXPECT_EQ(DupWideString(nullptr), nullptr);
}

}  // namespace
