// The working folder, its access list and the removal helpers on Wine's
// real file system.
#include "launcher/work_dir.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "archive/errors.h"
#include "win_test_util.h"

namespace {

std::wstring Digits() {
  wchar_t d[8];
  swprintf(d, 8, L"%05lu", static_cast<unsigned long>(GetCurrentThreadId() % 100000));
  return d;
}

std::wstring NameIn(const std::wstring& temp, wchar_t letter) {
  return temp + L"\\_or_sfx.tm~" + std::wstring(1, letter) + Digits();
}

// ---- where the folder goes ---------------------------------------------------

enum class Var { Unset, Empty, Dir, DirSlash, Missing };

struct PlaceCase {
  const char* label;
  Var temp;
  Var tmp;
  bool underCTemp;  // else under the test folder
};

class CreateWorkDirPlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(CreateWorkDirPlaceTest, PicksTheTemporaryFolder) {
  const PlaceCase& c = GetParam();
  CTestDir base;
  auto value = [&](Var v) -> std::wstring {
    switch (v) {
      case Var::Empty:
        return L"";
      case Var::Dir:
        return base.path();
      case Var::DirSlash:
        return base.path() + L"\\";
      case Var::Missing:
        return base / L"missing";
      default:
        return L"";
    }
  };
  std::wstring tempValue = value(c.temp), tmpValue = value(c.tmp);
  CEnvOverride temp(L"TEMP", c.temp == Var::Unset ? nullptr : tempValue.c_str());
  CEnvOverride tmp(L"TMP", c.tmp == Var::Unset ? nullptr : tmpValue.c_str());

  wchar_t dir[kPathChars];
  uint32_t granted = 99;
  ASSERT_EQ(CreateWorkDir(dir, &granted), orverr::kSuccess);
  const std::wstring expected = NameIn(c.underCTemp ? L"C:\\TEMP" : base.path(), L'a');
  EXPECT_EQ(std::wstring(dir), expected);
  EXPECT_TRUE(IsFolder(dir));
  EXPECT_EQ(granted, 0u);
  EXPECT_FALSE(Exists(base / L"missing"));
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateWorkDirPlaceTest,
    testing::Values(PlaceCase{"TempSet", Var::Dir, Var::Missing, false},
                    PlaceCase{"TempWithBackslash", Var::DirSlash, Var::Unset, false},
                    PlaceCase{"TempUnsetTmpSet", Var::Unset, Var::Dir, false},
                    PlaceCase{"TempEmptyTmpSet", Var::Empty, Var::DirSlash, false},
                    PlaceCase{"TempMissing", Var::Missing, Var::Dir, true},
                    PlaceCase{"NeitherSet", Var::Unset, Var::Unset, true}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.label; });

// ---- only a folder of its own --------------------------------------------------

TEST(CreateWorkDirTest, NameTakenByFolderOrFileMovesTheLetterOn) {
  CTestDir base;
  CEnvOverride temp(L"TEMP", base.path().c_str());
  ASSERT_TRUE(CreateDirectoryW(NameIn(base.path(), L'a').c_str(), nullptr));
  WriteText(NameIn(base.path(), L'b'), "a file, not a folder");
  wchar_t dir[kPathChars];
  ASSERT_EQ(CreateWorkDir(dir, nullptr), orverr::kSuccess);
  EXPECT_EQ(std::wstring(dir), NameIn(base.path(), L'c'));
  EXPECT_TRUE(IsFolder(dir));
}

TEST(CreateWorkDirTest, AllLettersTakenFailsInsteadOfUsingOne) {
  CTestDir base;
  CEnvOverride temp(L"TEMP", base.path().c_str());
  for (wchar_t c = L'a'; c <= L'z'; ++c) {
    ASSERT_TRUE(CreateDirectoryW(NameIn(base.path(), c).c_str(), nullptr));
  }
  wchar_t dir[kPathChars];
  EXPECT_EQ(CreateWorkDir(dir, nullptr), orverr::kAlreadyExists);
  EXPECT_EQ(dir[0], L'\0');
}

TEST(CreateWorkDirTest, TooLongForTheBufferIsRefused) {
  CTestDir base;
  // A value longer than the buffer: refused, TMP is not consulted.
  std::wstring huge = base.path() + L"\\" + std::wstring(300, L'x');
  {
    CEnvOverride temp(L"TEMP", huge.c_str());
    CEnvOverride tmp(L"TMP", base.path().c_str());
    wchar_t dir[kPathChars];
    EXPECT_EQ(CreateWorkDir(dir, nullptr), orverr::kFilenameExcedRange);
    EXPECT_EQ(dir[0], L'\0');
  }
  // An existing folder whose name leaves no room for the working folder's.
  std::wstring deep = base.path();
  while (deep.size() < 245) {
    deep += L"\\" + std::wstring(std::min<size_t>(40, 245 - deep.size()), L'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  CEnvOverride temp(L"TEMP", deep.c_str());
  wchar_t dir[kPathChars];
  EXPECT_EQ(CreateWorkDir(dir, nullptr), orverr::kFilenameExcedRange);
  EXPECT_EQ(dir[0], L'\0');
}

TEST(CreateWorkDirTest, TemporaryPathThatIsAFileFails) {
  CTestDir base;
  WriteText(base / L"plain", "x");
  CEnvOverride temp(L"TEMP", (base / L"plain").c_str());
  wchar_t dir[kPathChars];
  uint32_t err = CreateWorkDir(dir, nullptr);
  EXPECT_NE(err, orverr::kSuccess);
  EXPECT_NE(err, orverr::kAlreadyExists);
  EXPECT_EQ(dir[0], L'\0');
}

// ---- access list ---------------------------------------------------------------

std::wstring DaclText(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return L"<unreadable>";
  }
  LPWSTR text = nullptr;
  std::wstring out = L"<unconvertible>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

// Gives the folder what some temporary folders grant: full control for
// everybody, inherited.
void GrantWorldFullControl(const std::wstring& path) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPLICIT_ACCESS_W ea = {};
  ea.grfAccessPermissions = GENERIC_ALL;
  ea.grfAccessMode = SET_ACCESS;
  ea.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  ea.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &ea, nullptr, &acl), ERROR_SUCCESS);
  EXPECT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            ERROR_SUCCESS);
  LocalFree(acl);
  FreeSid(sid);
}

TEST(GrantEveryoneAccessTest, FreshListReadOnlyForEveryone) {
  CTestDir base;
  const std::wstring dir = base / L"w";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  GrantWorldFullControl(dir);
  const std::wstring before = DaclText(dir);
  ASSERT_NE(before.find(L";;;WD)"), std::wstring::npos) << before;
  ASSERT_EQ(before.find(L"0x1200a9;;;WD)"), std::wstring::npos) << before;

  ASSERT_EQ(GrantEveryoneAccess(dir.c_str()), 0u);
  const std::wstring sddl = DaclText(dir);
  // Wine keeps the entries (Administrators shown under its user's SID) but
  // not the protected flag; what it keeps is checked.
  EXPECT_NE(sddl.find(L"(A;OICI;FA;;;SY)"), std::wstring::npos) << sddl;
  EXPECT_NE(sddl.find(L"(A;OICI;0x1200a9;;;WD)"), std::wstring::npos) << sddl;
  // The only entry for everybody is the read-and-execute one.
  EXPECT_EQ(sddl.find(L";;;WD)"), sddl.rfind(L";;;WD)")) << sddl;
  // What is made inside inherits the list.
  WriteText(dir + L"\\inside.txt", "x");
  std::wstring child = DaclText(dir + L"\\inside.txt");
  EXPECT_NE(child.find(L"0x1200a9;;;WD)"), std::wstring::npos) << child;
  EXPECT_EQ(child.find(L";;;WD)"), child.rfind(L";;;WD)")) << child;
}

TEST(GrantEveryoneAccessTest, MissingFolderGivesTheSystemsNumber) {
  CTestDir base;
  uint32_t err = GrantEveryoneAccess((base / L"nope").c_str());
  EXPECT_TRUE(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) << err;
}

// ---- removal ---------------------------------------------------------------------

void MakeTree(const std::wstring& dir) {
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  WriteText(dir + L"\\f.txt", "file");
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub").c_str(), nullptr));
  WriteText(dir + L"\\sub\\g.txt", "nested file");
}

TEST(RemoveDirTest, MissingPathReturnsZero) {
  CTestDir base;
  EXPECT_EQ(RemoveDir((base / L"nope").c_str(), L"*.*", false), 0u);
}

TEST(RemoveDirTest, WithoutRecursionASubfolderKeepsTheFolder) {
  CTestDir base;
  const std::wstring dir = base / L"w";
  MakeTree(dir);
  // The subfolder goes to DeleteFileRetry: ten failed attempts, then the
  // folder's own removal fails.
  EXPECT_EQ(RemoveDir(dir.c_str(), L"*.*", false), static_cast<uint32_t>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(Exists(dir + L"\\f.txt"));
  EXPECT_TRUE(Exists(dir + L"\\sub\\g.txt"));
}

TEST(RemoveDirTest, RecursionAndWildcardsRemoveEveryMatch) {
  CTestDir base;
  MakeTree(base / L"grp1");
  MakeTree(base / L"grp2");
  MakeTree(base / L"other");
  EXPECT_EQ(RemoveDir((base / L"grp*").c_str(), L"*.*", true), 0u);
  EXPECT_FALSE(Exists(base / L"grp1"));
  EXPECT_FALSE(Exists(base / L"grp2"));
  EXPECT_TRUE(Exists(base / L"other\\sub\\g.txt"));
}

TEST(RemoveTreeTest, RemovesEverythingInsideReadOnlyIncluded) {
  CTestDir base;
  const std::wstring dir = base / L"w";
  MakeTree(dir);
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub\\deeper").c_str(), nullptr));
  WriteText(dir + L"\\sub\\deeper\\ro.txt", "read-only");
  ASSERT_TRUE(
      SetFileAttributesW((dir + L"\\sub\\deeper\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW((dir + L"\\sub").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RemoveTree(dir.c_str()), 0u);
  EXPECT_FALSE(Exists(dir));
}

TEST(RemoveTreeTest, MissingOrEmptyPath) {
  CTestDir base;
  EXPECT_EQ(RemoveTree((base / L"nope").c_str()), 0u);
  EXPECT_EQ(RemoveTree(L""), orverr::kInvalidParameter);
  EXPECT_EQ(RemoveTree(nullptr), orverr::kInvalidParameter);
  EXPECT_TRUE(IsFolder(base.path()));
}

TEST(RemoveTreeTest, LinkInsideIsRemovedNotFollowed) {
  CTestDir base;
  const std::wstring outside = base / L"outside";
  MakeTree(outside);
  const std::wstring dir = base / L"w";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  const std::wstring link = dir + L"\\link";
  if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "no directory links here: error " << GetLastError();
  }
  ASSERT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(RemoveTree(dir.c_str()), 0u);
  EXPECT_FALSE(Exists(dir));
  EXPECT_TRUE(Exists(outside + L"\\f.txt"));
  EXPECT_TRUE(Exists(outside + L"\\sub\\g.txt"));
}

TEST(RetryHelpersTest, CopyOverwritesAndDeleteRemoves) {
  CTestDir base;
  WriteText(base / L"a", "new");
  WriteText(base / L"b", "old, longer");
  CopyFileRetry((base / L"a").c_str(), (base / L"b").c_str());
  EXPECT_EQ(ReadText(base / L"b"), "new");
  DeleteFileRetry((base / L"b").c_str());
  EXPECT_FALSE(Exists(base / L"b"));
}

}  // namespace
