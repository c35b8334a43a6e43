#include "tools/build_output.h"

#include <cstring>
#include <new>

#include "base/errors.h"
#include "tools/tool_errors.h"

namespace {

constexpr size_t kCopyPiece = size_t{1} << 20;

bool InRange(uint64_t offset, size_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace

uint32_t ReadOutputPieces(BuildOutput* out, uint64_t from, uint64_t to,
                          const std::function<uint32_t(const uint8_t*, size_t)>& take,
                          std::string* error) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPiece]);
  if (!buffer) return Fail(error, orverr::kNotEnoughMemory, "out of memory");
  for (uint64_t at = from; at < to;) {
    const size_t piece = to - at < kCopyPiece ? static_cast<size_t>(to - at) : kCopyPiece;
    uint32_t r = out->ReadAt(at, buffer.get(), piece, error);
    if (!r) r = take(buffer.get(), piece);
    if (r) return r;
    at += piece;
  }
  return 0;
}

// ---- MemoryOutput ----

uint32_t MemoryOutput::Append(const void* data, size_t size, std::string* error) {
  try {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_->insert(data_->end(), p, p + size);
  } catch (const std::bad_alloc&) {
    return Fail(error, orverr::kNotEnoughMemory, "out of memory for the setup file");
  }
  return 0;
}

uint32_t MemoryOutput::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) {
  if (!InRange(offset, size, data_->size())) {
    return Fail(error, orverr::kInvalidParameter, "write beyond the end of the setup file");
  }
  if (size) std::memcpy(data_->data() + offset, data, size);
  return 0;
}

uint32_t MemoryOutput::ReadAt(uint64_t offset, void* data, size_t size, std::string* error) {
  if (!InRange(offset, size, data_->size())) {
    return Fail(error, orverr::kHandleEof, "read beyond the end of the setup file");
  }
  if (size) std::memcpy(data, data_->data() + offset, size);
  return 0;
}

// ---- FileOutput ----

uint32_t FileOutput::Open(const std::string& target, FileAccess access, std::string* error) {
  target_ = target;
  return file_.Open(target.c_str(), access, error);
}

uint32_t FileOutput::Append(const void* data, size_t size, std::string* error) {
  return file_.Write(data, size, error);
}

uint32_t FileOutput::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) {
  return file_.WriteAt(offset, data, size, error);
}

uint32_t FileOutput::ReadAt(uint64_t offset, void* data, size_t size, std::string* error) {
  return file_.ReadAt(offset, data, size, error);
}

uint32_t FileOutput::Commit(std::string* error) {
  return file_.Commit(/*replace=*/true, error);
}

// ---- Spool ----

uint32_t Spool::Append(const void* data, size_t size, std::string* error) {
  if (!file_ && (beside_.empty() || memory_.size() + size <= kSpoolMemory)) {
    try {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      memory_.insert(memory_.end(), p, p + size);
    } catch (const std::bad_alloc&) {
      return Fail(error, orverr::kNotEnoughMemory, "out of memory for packed data");
    }
    size_ += size;
    return 0;
  }
  if (!file_) {
    file_.reset(new PendingFile);
    uint32_t r = file_->Open((beside_ + ".spool").c_str(), kOwnerOnly, error);
    if (!r) r = file_->Write(memory_.data(), memory_.size(), error);
    if (r) return r;
    std::vector<uint8_t>().swap(memory_);
  }
  const uint32_t r = file_->Write(data, size, error);
  if (!r) size_ += size;
  return r;
}

uint32_t Spool::CopyTo(BuildOutput* out, std::string* error) {
  if (!file_) return out->Append(memory_.data(), memory_.size(), error);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPiece]);
  if (!buffer) return Fail(error, orverr::kNotEnoughMemory, "out of memory for packed data");
  for (uint64_t at = 0; at < size_;) {
    const size_t piece = size_ - at < kCopyPiece ? static_cast<size_t>(size_ - at) : kCopyPiece;
    uint32_t r = file_->ReadAt(at, buffer.get(), piece, error);
    if (!r) r = out->Append(buffer.get(), piece, error);
    if (r) return r;
    at += piece;
  }
  return 0;
}

// ---- OutputReader ----

OutputReader::OutputReader(BuildOutput* out) : out_(out) {
  size_ = static_cast<uint32_t>(out->Size());
}

bool OutputReader::Read(void* buffer, uint32_t count, uint32_t* done) {
  uint32_t n = 0;
  if (position_ < size_) n = size_ - position_ < count ? size_ - position_ : count;
  std::string ignored;
  if (n && out_->ReadAt(position_, buffer, n, &ignored)) n = 0;
  if (done) *done = n;
  position_ += n;
  return n == count;
}

uint8_t* OutputReader::Map(uint32_t count) {
  uint8_t* p = new (std::nothrow) uint8_t[count ? count : 1]();
  if (!p) return nullptr;
  uint32_t done = 0;
  Read(p, count, &done);
  return p;
}

uint32_t OutputReader::Seek(uint32_t offset, int origin) {
  const uint32_t base = origin == kSeekSet ? 0 : origin == kSeekCur ? position_ : size_;
  position_ = base + offset;
  return position_;
}
