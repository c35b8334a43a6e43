#include "tools/pending_file.h"

#include <atomic>
#include <cerrno>

#include "base/errors.h"
#include "tools/host_files.h"
#include "tools/tool_errors.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include "base/win_handles.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::atomic<unsigned> gTempCounter{0};
// A crashed run may have left names of this process number behind (numbers
// are reused, and in a container the tool often runs with the same one).
constexpr unsigned kTempAttempts = 100;

std::string TempNameFor(const std::string& target, unsigned long pid) {
  return target + ".tmp-" + std::to_string(pid) + "-" + std::to_string(gTempCounter++);
}

}  // namespace

#ifdef _WIN32

namespace {

std::string SystemMessage(DWORD code) {
  return "system error " + std::to_string(code);
}

// "D:P(A;;FA;;;<current user>)(A;;FA;;;SY)": full control for the user and
// SYSTEM, protected so the folder's entries are not inherited.
bool OwnerOnlyDescriptor(CLocal<PSECURITY_DESCRIPTOR>* descriptor) {
  CHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::string buffer(needed, '\0');
  if (!GetTokenInformation(token.get(), TokenUser, &buffer[0], needed, &needed)) return false;
  const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  CLocal<LPWSTR> sid;
  if (!ConvertSidToStringSidW(user->User.Sid, sid.put())) return false;
  const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid.get() + L")(A;;FA;;;SY)";
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              descriptor->put(), nullptr) != 0;
}

// A new temporary file beside `target`, past names that already exist.
HANDLE CreateTemp(const std::string& target, SECURITY_ATTRIBUTES* sa, std::string* temp) {
  for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
    *temp = TempNameFor(target, GetCurrentProcessId());
    const HANDLE h = CreateFileW(WidePathFromArg(temp->c_str()).c_str(), GENERIC_WRITE, 0, sa,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

PendingFile::~PendingFile() {
  Discard();
}

void PendingFile::Discard() {
  if (handle_) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  if (!temp_.empty() && !committed_) DeleteFileW(WidePathFromArg(temp_.c_str()).c_str());
  temp_.clear();
}

uint32_t PendingFile::Open(const char* target, FileAccess access, std::string* error) {
  Discard();
  committed_ = false;
  target_ = target;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  CLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (access.kind == FileAccess::kOwnerOnly) {
    if (!OwnerOnlyDescriptor(&descriptor)) {
      return Fail(error, GetLastError(), "cannot build an owner-only access list");
    }
    sa.lpSecurityDescriptor = descriptor.get();
  }
  std::string temp;
  const HANDLE h = CreateTemp(target_, &sa, &temp);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Fail(error, code, "cannot create " + temp + ": " + SystemMessage(code));
  }
  handle_ = h;
  temp_ = temp;
  return orverr::kSuccess;
}

uint32_t PendingFile::Write(const void* data, size_t size, std::string* error) {
  if (!handle_) return Fail(error, orverr::kInvalidHandle, "no file open");
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(handle_, p, piece, &done, nullptr) || done == 0) {
      const DWORD code = GetLastError();
      return Fail(error, code ? code : orverr::kDiskFull,
                  "cannot write " + temp_ + ": " + SystemMessage(code));
    }
    p += done;
    size -= done;
  }
  return orverr::kSuccess;
}

uint32_t PendingFile::Commit(bool replace, std::string* error) {
  if (!handle_) return Fail(error, orverr::kInvalidHandle, "no file open");
  CloseHandle(handle_);
  handle_ = nullptr;
  if (!MoveFileExW(WidePathFromArg(temp_.c_str()).c_str(), WidePathFromArg(target_.c_str()).c_str(),
                   replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return Fail(error, orverr::kAlreadyExists, target_ + " exists");
    }
    return Fail(error, code,
                "cannot rename " + temp_ + " to " + target_ + ": " + SystemMessage(code));
  }
  committed_ = true;
  return orverr::kSuccess;
}

void PendingFile::Retract() {
  if (committed_) DeleteFileW(WidePathFromArg(target_.c_str()).c_str());
  committed_ = false;
}

#else  // POSIX

namespace {

// A new temporary file beside `target`, past names that already exist.
int CreateTemp(const std::string& target, mode_t mode, std::string* temp) {
  for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
    *temp = TempNameFor(target, static_cast<unsigned long>(getpid()));
    // O_EXCL: never reuse or follow something already lying there.
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

PendingFile::~PendingFile() {
  Discard();
}

void PendingFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty() && !committed_) unlink(temp_.c_str());
  temp_.clear();
}

uint32_t PendingFile::Open(const char* target, FileAccess access, std::string* error) {
  Discard();
  committed_ = false;
  target_ = target;
  mode_t mode = 0666;
  if (access.kind == FileAccess::kOwnerOnly) mode = 0600;
  if (access.kind == FileAccess::kKeepOf) {
    struct stat st;
    if (stat(access.model, &st) != 0)
      return FailErrno(error, std::string("cannot stat ") + access.model);
    mode = st.st_mode & 07777;
  }
  std::string temp;
  const int fd = CreateTemp(target_, mode, &temp);
  if (fd < 0) return FailErrno(error, "cannot create " + temp);
  fd_ = fd;
  temp_ = temp;
  // The umask may only have narrowed an owner-only mode; a kept mode is
  // applied exactly, as the original had it.
  if (access.kind == FileAccess::kKeepOf && fchmod(fd, mode) != 0) {
    return FailErrno(error, "cannot set the mode of " + temp);
  }
  return orverr::kSuccess;
}

uint32_t PendingFile::Write(const void* data, size_t size, std::string* error) {
  if (fd_ < 0) return Fail(error, orverr::kInvalidHandle, "no file open");
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = write(fd_, p, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return FailErrno(error, "cannot write " + temp_);
    }
    p += done;
    size -= static_cast<size_t>(done);
  }
  return orverr::kSuccess;
}

uint32_t PendingFile::Commit(bool replace, std::string* error) {
  if (fd_ < 0) return Fail(error, orverr::kInvalidHandle, "no file open");
  const int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) return FailErrno(error, "cannot write " + temp_);
  if (replace) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      return FailErrno(error, "cannot rename " + temp_ + " to " + target_);
    }
  } else {
    // link() fails when the target exists: no window in which another
    // process's file could be replaced.
    if (link(temp_.c_str(), target_.c_str()) != 0) {
      if (errno == EEXIST) return Fail(error, orverr::kAlreadyExists, target_ + " exists");
      return FailErrno(error, "cannot create " + target_);
    }
    unlink(temp_.c_str());
  }
  committed_ = true;
  return orverr::kSuccess;
}

void PendingFile::Retract() {
  if (committed_) unlink(target_.c_str());
  committed_ = false;
}

#endif
