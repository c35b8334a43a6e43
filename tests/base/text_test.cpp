#include "base/text.h"

#include <gtest/gtest.h>

#include <cwchar>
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

namespace {

struct Utf8Case {
  const char* utf8;
  std::wstring wide;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

// Well-formed text goes both ways unchanged.
TEST_P(Utf8Test, EncodesAndDecodes) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(EncodeUtf8(c.wide.c_str()), c.utf8);
  EXPECT_EQ(DecodeUtf8(c.utf8), c.wide);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test,
                         testing::Values(Utf8Case{"", L""}, Utf8Case{"setup.exe", L"setup.exe"},
                                         Utf8Case{"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
                                         Utf8Case{"\xC3\xBF\x7F", L"\u00FF\u007F"},
                                         Utf8Case{"\xE2\x82\xAC", L"\u20AC"},
                                         Utf8Case{"\xEF\xBF\xBD", L"\uFFFD"}));

TEST(Utf8Test, EncodesUnitsThatAreNoScalarValueAsReplacement) {
  const wchar_t surrogate[] = {0xD800, L'a', 0};
  EXPECT_EQ(EncodeUtf8(surrogate),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(EncodeUtf8(nullptr), "");
}

#if WCHAR_MAX > 0xFFFF
TEST(Utf8Test, FourByteSequencesAreOneCodePoint) {
  EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
  EXPECT_EQ(EncodeUtf8(std::wstring(1, static_cast<wchar_t>(0x1F600)).c_str()), "\xF0\x9F\x98\x80");
  const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
  EXPECT_EQ(EncodeUtf8(beyond), "\xEF\xBF\xBD");
}
#endif

// Bytes that start no complete sequence each stand for the code point of
// their own value, so every byte string names some path.
TEST(Utf8Test, DecodesStrayBytesAsThemselves) {
  EXPECT_EQ(DecodeUtf8("a\xFFz"), std::wstring(L"a\u00FFz"));
  EXPECT_EQ(DecodeUtf8("\xC3"), std::wstring(L"\u00C3"));            // cut short at the end
  EXPECT_EQ(DecodeUtf8("\xC3(x"), std::wstring(L"\u00C3(x"));        // no continuation byte
  EXPECT_EQ(DecodeUtf8("\xC0\x80"), std::wstring(L"\u00C0\u0080"));  // overlong lead
  EXPECT_EQ(DecodeUtf8("\xE2\x82"), std::wstring(L"\u00E2\u0082"));
  EXPECT_EQ(DecodeUtf8(nullptr), std::wstring());
}

}  // namespace
