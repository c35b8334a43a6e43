#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/posix_handles.h"
#include "tools/pending_file_host.h"
#include "tools/tool_errors.h"

class HostTempFile {
 public:
  explicit HostTempFile(int fd) : fd(fd) {}
  CFd fd;
};

void HostTempFileCloser::operator()(HostTempFile* file) const {
  delete file;
}

unsigned long HostProcessNumber() {
  return static_cast<unsigned long>(getpid());
}

uint32_t CreateHostTempFile(const std::string& path, FileAccess access, HostTempFilePtr* file,
                            bool* taken, std::string* error) {
  mode_t mode = 0666;
  if (access.kind == FileAccess::kOwnerOnly) mode = 0600;
  if (access.kind == FileAccess::kKeepOf) {
    struct stat st;
    if (stat(access.model, &st) != 0)
      return FailErrno(error, std::string("cannot stat ") + access.model);
    mode = st.st_mode & 07777;
  }
  // O_EXCL: never reuse or follow something already lying there.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    *taken = errno == EEXIST;
    return FailErrno(error, "cannot create " + path);
  }
  file->reset(new HostTempFile(fd));
  // The umask may only have narrowed an owner-only mode; a kept mode is
  // applied exactly, as the original had it.
  if (access.kind == FileAccess::kKeepOf && fchmod(fd, mode) != 0) {
    return FailErrno(error, "cannot set the mode of " + path);
  }
  return orverr::kSuccess;
}

uint32_t WriteHostTempFile(HostTempFile* file, const std::string& path, uint64_t offset,
                           const void* data, size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = pwrite(file->fd.get(), p, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return FailErrno(error, "cannot write " + path);
    }
    p += done;
    offset += static_cast<uint64_t>(done);
    size -= static_cast<size_t>(done);
  }
  return orverr::kSuccess;
}

uint32_t ReadHostTempFile(HostTempFile* file, const std::string& path, uint64_t offset, void* data,
                          size_t size, std::string* error) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t done = pread(file->fd.get(), p, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return FailErrno(error, "cannot read " + path);
    if (done == 0)
      return Fail(error, orverr::kHandleEof, "cannot read " + path + ": it ended early");
    p += done;
    offset += static_cast<uint64_t>(done);
    size -= static_cast<size_t>(done);
  }
  return orverr::kSuccess;
}

uint32_t CloseHostTempFile(HostTempFilePtr file, const std::string& path, std::string* error) {
  if (close(file->fd.release()) != 0) return FailErrno(error, "cannot write " + path);
  return orverr::kSuccess;
}

uint32_t MoveHostFile(const std::string& temp, const std::string& target, bool replace,
                      std::string* error) {
  if (replace) {
    if (rename(temp.c_str(), target.c_str()) != 0) {
      return FailErrno(error, "cannot rename " + temp + " to " + target);
    }
    return orverr::kSuccess;
  }
  // link() fails when the target exists: no window in which another
  // process's file could be replaced.
  if (link(temp.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return Fail(error, orverr::kAlreadyExists, target + " exists");
    return FailErrno(error, "cannot create " + target);
  }
  unlink(temp.c_str());
  return orverr::kSuccess;
}

void RemoveHostFile(const std::string& path) {
  unlink(path.c_str());
}
