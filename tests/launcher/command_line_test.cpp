#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"

namespace {

std::wstring Replace(const wchar_t* text, const wchar_t* placeholder, const wchar_t* value) {
  CWideString s;
  EXPECT_TRUE(s.Append(text));
  EXPECT_EQ(ReplacePlaceholder(s, placeholder, value), orverr::kSuccess);
  return s.c_str();
}

struct ReplaceCase {
  const wchar_t* text;
  const wchar_t* placeholder;
  const wchar_t* value;
  const wchar_t* expected;
};

class ReplacePlaceholderTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplacePlaceholderTest, Replaces) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(Replace(c.text, c.placeholder, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacePlaceholderTest,
    testing::Values(ReplaceCase{L"a b", L"%P%", L"v", L"a b"},
                    ReplaceCase{L"%P%", L"%P%", L"value", L"value"},
                    ReplaceCase{L"x%P%y%P%z", L"%P%", L"12", L"x12y12z"},
                    ReplaceCase{L"a%P%b", L"%P%", L"", L"ab"},
                    ReplaceCase{L"%P%%P%", L"%P%", L"\"q q\"", L"\"q q\"\"q q\""},
                    // A placeholder inside the value is not replaced again.
                    ReplaceCase{L"%P%.", L"%P%", L"<%P%>", L"<%P%>."},
                    // The text already holds the value: it is turned back first, so every
                    // occurrence ends up expanded once.
                    ReplaceCase{L"<%P%> and %P%", L"%P%", L"<%P%>", L"<%P%> and <%P%>"},
                    // Nothing to do.
                    ReplaceCase{L"a%P%b", L"%P%", L"%P%", L"a%P%b"},
                    ReplaceCase{L"a%P%b", nullptr, L"v", L"a%P%b"},
                    ReplaceCase{L"a%P%b", L"%P%", nullptr, L"a%P%b"},
                    ReplaceCase{L"a%P%b", L"", L"v", L"a%P%b"},
                    ReplaceCase{L"", L"%P%", L"v", L""}));

TEST(ReplacePlaceholderTest, GrowsPastAnyFixedBuffer) {
  std::wstring value(40000, L'v');
  std::wstring out = Replace(L"[%P%][%P%]", L"%P%", value.c_str());
  EXPECT_EQ(out, L"[" + value + L"][" + value + L"]");
}

struct SetupLineCase {
  const wchar_t* tmpl;
  const wchar_t* cmdLine;
  const wchar_t* expected;
};

class BuildSetupCommandLineTest : public testing::TestWithParam<SetupLineCase> {};

TEST_P(BuildSetupCommandLineTest, ExpandsTemplateAndEndsWithSrcPath) {
  const SetupLineCase& c = GetParam();
  CWideString out;
  ASSERT_EQ(
      BuildSetupCommandLine(c.tmpl, L"C:\\DOWNLO~1", L"C:\\T\\_or_sfx.tm~a01234", c.cmdLine, out),
      orverr::kSuccess);
  EXPECT_EQ(std::wstring(out.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildSetupCommandLineTest,
    testing::Values(
        SetupLineCase{L"", L"/x", L" /srcpath \"C:\\DOWNLO~1\""},
        SetupLineCase{nullptr, L"/x", L" /srcpath \"C:\\DOWNLO~1\""},
        SetupLineCase{L"/S", L"/x", L"/S /srcpath \"C:\\DOWNLO~1\""},
        SetupLineCase{L"%CMDLINE% -- %CMDLINE%", L"/a \"b c\"",
                      L"/a \"b c\" -- /a \"b c\" /srcpath \"C:\\DOWNLO~1\""},
        SetupLineCase{L"[%CMDLINE%]", L"", L"[] /srcpath \"C:\\DOWNLO~1\""},
        SetupLineCase{
            L"/tmp=\"%TMPPATH%\" /src=%SRCPATH%", L"",
            L"/tmp=\"C:\\T\\_or_sfx.tm~a01234\" /src=C:\\DOWNLO~1 /srcpath \"C:\\DOWNLO~1\""},
        // Placeholders inside the stub's own arguments stay as they are.
        SetupLineCase{L"%CMDLINE%", L"%SRCPATH% %TMPPATH%",
                      L"%SRCPATH% %TMPPATH% /srcpath \"C:\\DOWNLO~1\""},
        SetupLineCase{L"%CMDLINE%,%CMDLINE%", L"x%CMDLINE%y",
                      L"x%CMDLINE%y,x%CMDLINE%y /srcpath \"C:\\DOWNLO~1\""},
        // ... unless the template already held the whole command line.
        SetupLineCase{L"x%CMDLINE%y %CMDLINE%", L"x%CMDLINE%y",
                      L"x%CMDLINE%y x%CMDLINE%y /srcpath \"C:\\DOWNLO~1\""}));

struct SpawnLineCase {
  const wchar_t* program;
  const wchar_t* args;
  const wchar_t* expected;
};

class FormatSpawnCommandLineTest : public testing::TestWithParam<SpawnLineCase> {};

TEST_P(FormatSpawnCommandLineTest, QuotedProgramThenOneSpaceThenArguments) {
  const SpawnLineCase& c = GetParam();
  CWideString out;
  ASSERT_EQ(FormatSpawnCommandLine(c.program, c.args, out), orverr::kSuccess);
  EXPECT_EQ(std::wstring(out.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatSpawnCommandLineTest,
    testing::Values(SpawnLineCase{L"C:\\t\\orvex.setup", nullptr, L"\"C:\\t\\orvex.setup\""},
                    SpawnLineCase{L"C:\\t\\orvex.setup", L"", L"\"C:\\t\\orvex.setup\" "},
                    SpawnLineCase{L"C:\\t\\orvex.setup", L"/a b", L"\"C:\\t\\orvex.setup\" /a b"},
                    SpawnLineCase{L"C:\\t\\s.exe", L" x", L"\"C:\\t\\s.exe\"  x"}));

TEST(FormatSpawnCommandLineTest, LimitIsWhatCreateProcessTakes) {
  const std::wstring program = L"C:\\p.exe";  // quoted and with its space: 11 characters
  const size_t room = kMaxCommandLine - 1 - (program.size() + 3);
  std::wstring fits(room, L'a');
  CWideString out;
  ASSERT_EQ(FormatSpawnCommandLine(program.c_str(), fits.c_str(), out), orverr::kSuccess);
  EXPECT_EQ(out.length(), kMaxCommandLine - 1);

  std::wstring tooLong(room + 1, L'a');
  CWideString untouched;
  ASSERT_TRUE(untouched.Append(L"before"));
  EXPECT_EQ(FormatSpawnCommandLine(program.c_str(), tooLong.c_str(), untouched),
            orverr::kFilenameExcedRange);
  EXPECT_EQ(std::wstring(untouched.c_str()), L"before");
}

}  // namespace
