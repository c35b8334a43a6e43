// Where a build writes: the setup file as it grows, and spools for packed
// data that is ready before its place in the file is.
//
// BuildOutput is written front to back (Append); bytes already written can
// be mended (WriteAt: the gap, a package's sizes) and read back (ReadAt:
// the blocks' digests and the final check), so a setup file of any size
// needs no more memory than the pieces in flight (the Authenticode step,
// tools/authenticode.h, works on it the same way). MemoryOutput keeps the
// file in a vector (tests, and files made in memory); FileOutput is a
// PendingFile beside its target, renamed into place by Commit only.
//
// Spool: packed bytes of one package, in memory up to kSpoolMemory and
// then in a temporary file beside the output (removed on every path); an
// output without a folder (MemoryOutput) keeps its spools in memory.
//
// OutputReader shows a BuildOutput as a read-only CGenFile, so the stub's
// own check reads the file as it will be on disk.
//
// Results: 0 or an orverr number with a message in *error.
#ifndef ORVSFX_TOOLS_BUILD_OUTPUT_H
#define ORVSFX_TOOLS_BUILD_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/gen_file.h"
#include "tools/pending_file.h"

class BuildOutput {
 public:
  virtual ~BuildOutput() = default;
  virtual uint32_t Append(const void* data, size_t size, std::string* error) = 0;
  virtual uint32_t WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) = 0;
  virtual uint32_t ReadAt(uint64_t offset, void* data, size_t size, std::string* error) = 0;
  virtual uint64_t Size() const = 0;
  // The path that spool files are made beside; empty: spools stay in memory.
  virtual std::string SpoolBeside() const { return std::string(); }
};

class MemoryOutput : public BuildOutput {
 public:
  explicit MemoryOutput(std::vector<uint8_t>* data) : data_(data) {}
  uint32_t Append(const void* data, size_t size, std::string* error) override;
  uint32_t WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) override;
  uint32_t ReadAt(uint64_t offset, void* data, size_t size, std::string* error) override;
  uint64_t Size() const override { return data_->size(); }

 private:
  std::vector<uint8_t>* data_;
};

class FileOutput : public BuildOutput {
 public:
  uint32_t Open(const std::string& target, FileAccess access, std::string* error);
  uint32_t Append(const void* data, size_t size, std::string* error) override;
  uint32_t WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) override;
  uint32_t ReadAt(uint64_t offset, void* data, size_t size, std::string* error) override;
  uint64_t Size() const override { return file_.Size(); }
  std::string SpoolBeside() const override { return target_; }
  // Renames the file to its target (replacing it).
  uint32_t Commit(std::string* error);

 private:
  std::string target_;
  PendingFile file_;
};

// Reads out[from, to) front to back in pieces of at most 1 MiB through one
// buffer and hands each to `take`, which returns 0 or an orverr number (then
// it has set *error); the first nonzero number ends the walk.
uint32_t ReadOutputPieces(BuildOutput* out, uint64_t from, uint64_t to,
                          const std::function<uint32_t(const uint8_t*, size_t)>& take,
                          std::string* error);

constexpr size_t kSpoolMemory = size_t{8} << 20;

class Spool {
 public:
  explicit Spool(std::string beside) : beside_(std::move(beside)) {}
  uint32_t Append(const void* data, size_t size, std::string* error);
  uint64_t Size() const { return size_; }
  // Appends everything spooled to `out`, in pieces.
  uint32_t CopyTo(BuildOutput* out, std::string* error);

 private:
  std::string beside_;
  std::vector<uint8_t> memory_;
  std::unique_ptr<PendingFile> file_;
  uint64_t size_ = 0;
};

class OutputReader : public CGenFile {
 public:
  // The output must be below 4 GiB (CGenFile counts in 32 bits).
  explicit OutputReader(BuildOutput* out);
  bool Read(void* buffer, uint32_t count, uint32_t* done) override;
  bool Write(const void*, uint32_t, uint32_t*) override { return false; }
  uint8_t* Map(uint32_t count) override;
  void Unmap(uint8_t* p) override { delete[] p; }
  uint32_t Seek(uint32_t offset, int origin) override;
  void Close() override {}
  uint32_t GetSize() override { return size_; }

 private:
  BuildOutput* out_;
};

#endif  // ORVSFX_TOOLS_BUILD_OUTPUT_H
