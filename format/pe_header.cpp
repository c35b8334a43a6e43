#include "format/pe_header.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/errors.h"

namespace {

constexpr uint32_t kPeOffsetField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kMinimumOptionalSize = 96;
constexpr uint32_t kCertificateDirectory = 4;  // index: the fifth entry

bool ReadWord(PeReadFn read, void* source, uint64_t offset, uint32_t bytes, uint32_t* value) {
  uint8_t b[4] = {0, 0, 0, 0};
  if (!read(source, offset, b, bytes)) return false;
  *value = LoadLe32(b);
  return true;
}

struct Memory {
  const uint8_t* data;
  size_t size;
};

bool ReadMemory(void* source, uint64_t offset, void* out, uint32_t count) {
  const Memory* m = static_cast<const Memory*>(source);
  if (offset > m->size || count > m->size - offset) return false;
  std::memcpy(out, m->data + offset, count);
  return true;
}

}  // namespace

uint32_t FindPeCertificateEntry(PeReadFn read, void* source, PeCertificateEntry* fields) {
  uint32_t mz, h32, pe, machine, optionalSize, dirCount, tableOffset;
  if (!ReadWord(read, source, 0, 2, &mz) || (mz != 0x5A4D && mz != 0x4D5A)) {
    return orverr::kBadFormat;
  }
  if (!ReadWord(read, source, kPeOffsetField, 4, &h32)) return orverr::kBadFormat;
  const uint64_t h = h32;
  if (!ReadWord(read, source, h, 4, &pe) || pe != kPeSignature) return orverr::kBadFormat;
  if (!ReadWord(read, source, h + 4, 2, &machine)) return orverr::kBadFormat;
  const bool wide = machine == 0x0200 || machine == 0x8664;
  if (!ReadWord(read, source, h + 20, 2, &optionalSize) || optionalSize < kMinimumOptionalSize) {
    return orverr::kBadFormat;
  }
  const uint64_t optional = h + 24;
  const uint64_t count = optional + (wide ? 108 : 92);
  const uint64_t entry = count + 4 + 8 * kCertificateDirectory;
  if (!ReadWord(read, source, count, 4, &dirCount) || dirCount <= kCertificateDirectory) {
    return orverr::kBadFormat;
  }
  if (!ReadWord(read, source, entry, 4, &tableOffset)) return orverr::kBadFormat;
  fields->checksumAt = static_cast<uint32_t>(optional + 64);
  fields->entryAt = static_cast<uint32_t>(entry);
  fields->tableOffset = tableOffset;
  return 0;
}

uint32_t FindPeCertificateEntry(const uint8_t* data, size_t size, PeCertificateEntry* fields) {
  Memory m{data, size};
  return FindPeCertificateEntry(ReadMemory, &m, fields);
}
