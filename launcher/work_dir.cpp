#include "launcher/work_dir.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <cwchar>
#include <initializer_list>
#include <new>

#include "archive/errors.h"
#include "launcher/paths.h"
#include "launcher/win_handles.h"

namespace {

// ---- temporary folder and name -------------------------------------------

// Reads TEMP, else TMP, else C:\TEMP into temp (kPathChars). A value too long
// for the buffer still counts as given; it is refused rather than cut.
uint32_t ReadTempDir(wchar_t* temp) {
  for (const wchar_t* name : {L"TEMP", L"TMP"}) {
    DWORD n = GetEnvironmentVariableW(name, temp, kPathChars);
    if (n >= kPathChars) {
      temp[0] = L'\0';
      return orverr::kFilenameExcedRange;
    }
    if (n > 0) return orverr::kSuccess;
  }
  wcscpy(temp, kFallbackTempDir);
  return orverr::kSuccess;
}

// ---- access list -----------------------------------------------------------

using GetNamedSecurityInfoFn = DWORD(WINAPI*)(LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*,
                                              PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
using SetNamedSecurityInfoFn = DWORD(WINAPI*)(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID,
                                              PSID, PACL, PACL);
using SetEntriesInAclFn = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);

// advapi32 from the system folder, never from beside the stub.
HMODULE LoadAdvapi32() {
  wchar_t path[MAX_PATH];
  const wchar_t kName[] = L"\\advapi32.dll";
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0) return nullptr;
  if (n + wcslen(kName) >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  wcscpy(path + n, kName);
  return LoadLibraryW(path);
}

bool IsElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  CHandle token(raw);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// The SID of the user the stub runs as, copied into buffer; null if unknown.
PSID CurrentUserSid(BYTE* buffer, DWORD size) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return nullptr;
  CHandle token(raw);
  DWORD needed = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, size, &needed)) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
}

void SetEntry(EXPLICIT_ACCESS_W& e, PSID sid, DWORD rights) {
  e.grfAccessPermissions = rights;
  e.grfAccessMode = GRANT_ACCESS;
  e.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  e.Trustee.pMultipleTrustee = nullptr;
  e.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
}

bool IsNtFamily() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// The three advapi32 calls, looked up at run time in the system folder's copy.
struct CSecurityCalls {
  CModule advapi;
  GetNamedSecurityInfoFn getInfo = nullptr;
  SetNamedSecurityInfoFn setInfo = nullptr;
  SetEntriesInAclFn setEntries = nullptr;

  uint32_t Load() {
    advapi.reset(LoadAdvapi32());
    if (!advapi) return LastErrorOr(orverr::kFileNotFound);
    getInfo = LookUpFunction<GetNamedSecurityInfoFn>(advapi.get(), "GetNamedSecurityInfoW");
    setInfo = LookUpFunction<SetNamedSecurityInfoFn>(advapi.get(), "SetNamedSecurityInfoW");
    setEntries = LookUpFunction<SetEntriesInAclFn>(advapi.get(), "SetEntriesInAclW");
    return getInfo && setInfo && setEntries ? orverr::kSuccess : orverr::kInvalidOrdinal;
  }
};

// The working folder's access list, fresh rather than merged into the
// inherited one: what the temporary folder grants (possibly write access for
// others) must not carry over. SYSTEM and Administrators full control,
// Everyone read and execute, and the own user only when not elevated (an
// elevated stub reaches the folder as an administrator).
uint32_t MakeWorkDirAcl(const CSecurityCalls& calls, CLocal<PACL>& dacl) {
  CSid adminsSid, systemSid, worldSid;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                worldSid.put()) ||
      !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                systemSid.put()) ||
      !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                0, 0, 0, 0, adminsSid.put())) {
    return LastErrorOr(orverr::kNotEnoughMemory);
  }
  EXPLICIT_ACCESS_W entries[4] = {};
  ULONG count = 0;
  SetEntry(entries[count++], systemSid.get(), GENERIC_ALL);
  SetEntry(entries[count++], adminsSid.get(), GENERIC_ALL);
  SetEntry(entries[count++], worldSid.get(), GENERIC_READ | GENERIC_EXECUTE);
  alignas(TOKEN_USER) BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  if (!IsElevated()) {
    PSID user = CurrentUserSid(userBuffer, sizeof userBuffer);
    if (user) SetEntry(entries[count++], user, GENERIC_ALL);
  }
  // The new list holds copies of the SIDs, so they may go when this returns.
  return calls.setEntries(count, entries, nullptr, dacl.put());
}

// A descriptor that carries the working folder's list from its creation on,
// so nobody can slip a file in between the folder's creation and the grant.
// Falls back to no descriptor (the inherited list until the grant) when the
// list cannot be made.
class CWorkDirSecurity {
 public:
  CWorkDirSecurity() {
    attributes_.nLength = sizeof attributes_;
    if (!IsNtFamily() || calls_.Load() || MakeWorkDirAcl(calls_, dacl_)) return;
    if (InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl_.get(), FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      attributes_.lpSecurityDescriptor = &descriptor_;
    }
  }
  SECURITY_ATTRIBUTES* get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

 private:
  CSecurityCalls calls_;
  CLocal<PACL> dacl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
};

// ---- deleting --------------------------------------------------------------

template <typename Op>
bool Retry(Op op) {
  for (int i = 0; i < kRetryAttempts; ++i) {
    if (op()) return true;
    Sleep(kRetryPauseMs);
  }
  return false;
}

bool IsDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool IsLink(const WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsDir(const WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// text up to and including its last backslash, followed by name.
wchar_t* ReplaceLastName(const wchar_t* text, const wchar_t* name) {
  const wchar_t* slash = wcsrchr(text, L'\\');
  size_t keep = slash ? static_cast<size_t>(slash - text) + 1 : 0;
  size_t nlen = wcslen(name);
  wchar_t* out = new (std::nothrow) wchar_t[keep + nlen + 1];
  if (!out) return nullptr;
  wmemcpy(out, text, keep);
  wmemcpy(out + keep, name, nlen + 1);
  return out;
}

// Empties and removes one folder that RemoveDir found.
uint32_t RemoveOneDir(const wchar_t* dir, const wchar_t* pattern, bool recurse) {
  CWideArray search(JoinPath(dir, pattern));
  if (!search) return orverr::kNotEnoughMemory;
  uint32_t result = 0;
  WIN32_FIND_DATAW fd;
  CFindHandle find(FindFirstFileW(search.get(), &fd));
  if (find) {
    do {
      if (IsDots(fd.cFileName)) continue;
      CWideArray entry(ReplaceLastName(search.get(), fd.cFileName));
      if (!entry) {
        result = orverr::kNotEnoughMemory;
        continue;
      }
      if (recurse && IsDir(fd) && IsLink(fd)) {
        if (!RemoveDirectoryW(entry.get())) result = LastErrorOr(orverr::kAccessDenied);
      } else if (recurse && IsDir(fd)) {
        uint32_t r = RemoveDir(entry.get(), pattern, recurse);
        if (r) result = r;
      } else {
        DeleteFileRetry(entry.get());
      }
    } while (FindNextFileW(find.get(), &fd));
    find.reset();
  }
  if (!RemoveDirectoryW(dir)) {
    DWORD e = GetLastError();
    if (e) result = e;
  }
  return result;
}

uint32_t DeleteEntry(const wchar_t* path, const WIN32_FIND_DATAW& fd) {
  const bool link = IsLink(fd);
  if (!link && (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  }
  if (IsDir(fd) && !link) return RemoveTree(path);
  // A link to a folder goes with RemoveDirectoryW, which removes the link and
  // leaves its target alone; a file, or a link to one, with DeleteFileW.
  bool gone = IsDir(fd) ? Retry([&] { return RemoveDirectoryW(path) != 0; })
                        : Retry([&] { return DeleteFileW(path) != 0; });
  return gone ? orverr::kSuccess : LastErrorOr(orverr::kAccessDenied);
}

}  // namespace

uint32_t CreateWorkDir(wchar_t* dir, uint32_t* grantResult) {
  if (grantResult) *grantResult = 0;
  wmemset(dir, L'\0', kPathChars);
  wchar_t temp[kPathChars] = {};
  uint32_t err = ReadTempDir(temp);
  if (err) return err;
  if (GetFileAttributesW(temp) == INVALID_FILE_ATTRIBUTES &&
      GetLastError() != ERROR_ACCESS_DENIED) {
    wcscpy(temp, kFallbackTempDir);
  }
  CreateDirectoryW(temp, nullptr);  // an existing or unmakeable one shows below

  size_t letter = 0;
  err = FormatWorkDirName(temp, GetCurrentThreadId(), dir, kPathChars, &letter);
  if (err) return err;
  CWorkDirSecurity security;
  for (wchar_t c = L'a'; c <= L'z'; ++c) {
    dir[letter] = c;
    if (CreateDirectoryW(dir, security.get())) {
      uint32_t granted = GrantEveryoneAccess(dir);
      if (grantResult) *grantResult = granted;
      return orverr::kSuccess;
    }
    DWORD e = GetLastError();
    // Somebody else's folder (or file) of that name is never used.
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) {
      dir[0] = L'\0';
      return e ? e : orverr::kCannotMake;
    }
  }
  dir[0] = L'\0';
  return orverr::kAlreadyExists;
}

uint32_t GrantEveryoneAccess(const wchar_t* path) {
  if (!IsNtFamily()) return 0;
  CSecurityCalls calls;
  uint32_t err = calls.Load();
  if (err) return err;
  CWideArray pathCopy(DupWideString(path));
  if (!pathCopy) return orverr::kNotEnoughMemory;

  CLocal<PSECURITY_DESCRIPTOR> descriptor;
  PACL oldDacl = nullptr;
  err = calls.getInfo(pathCopy.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &oldDacl, nullptr, descriptor.put());
  if (err) return err;
  CLocal<PACL> newDacl;
  err = MakeWorkDirAcl(calls, newDacl);
  if (err) return err;
  return calls.setInfo(pathCopy.get(), SE_FILE_OBJECT,
                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                       nullptr, newDacl.get(), nullptr);
}

void DeleteFileRetry(const wchar_t* path) {
  Retry([&] { return DeleteFileW(path) != 0; });
}

void CopyFileRetry(const wchar_t* from, const wchar_t* to) {
  Retry([&] { return CopyFileW(from, to, FALSE) != 0; });
}

uint32_t RemoveDir(const wchar_t* path, const wchar_t* pattern, bool recurse) {
  WIN32_FIND_DATAW fd;
  CFindHandle first(FindFirstFileW(path, &fd));
  if (!first) return orverr::kSuccess;
  uint32_t result = 0;
  do {
    if (!IsDir(fd)) continue;
    CWideArray dir(ReplaceLastName(path, fd.cFileName));
    uint32_t r = dir ? RemoveOneDir(dir.get(), pattern, recurse) : orverr::kNotEnoughMemory;
    if (r) result = r;
  } while (FindNextFileW(first.get(), &fd));
  return result;
}

uint32_t RemoveTree(const wchar_t* path) {
  if (!path || !*path) return orverr::kInvalidParameter;
  CWideArray search(JoinPath(path, L"*"));
  if (!search) return orverr::kNotEnoughMemory;
  uint32_t result = 0;
  WIN32_FIND_DATAW fd;
  CFindHandle find(FindFirstFileW(search.get(), &fd));
  if (!find) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return orverr::kSuccess;
    return LastErrorOr(orverr::kAccessDenied);
  }
  do {
    if (IsDots(fd.cFileName)) continue;
    CWideArray entry(JoinPath(path, fd.cFileName));
    uint32_t r = entry ? DeleteEntry(entry.get(), fd) : orverr::kNotEnoughMemory;
    if (r) result = r;
  } while (FindNextFileW(find.get(), &fd));
  find.reset();
  if (!Retry([&] { return RemoveDirectoryW(path) != 0; }))
    result = LastErrorOr(orverr::kDirNotEmpty);
  return result;
}
