#include "archive/package.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "archive/data_packer.h"
#include "base/byte_order.h"
#include "base/errors.h"

namespace {

const char* MagicOf(PackageKind kind) {
  switch (kind) {
    case kPackageZlib:
      return kPackageMagicZlib;
    case kPackageLzma:
      return kPackageMagicLzma;
  }
  return nullptr;
}

// 0 when the bytes are neither magic.
int KindOfMagic(const uint8_t* magic) {
  for (PackageKind kind : {kPackageZlib, kPackageLzma}) {
    if (memcmp(magic, MagicOf(kind), kPackageMagicSize) == 0) return kind;
  }
  return 0;
}

DataPacker& PackerOf(int kind, DataPackerZlib& zlib, DataPackerLzma& lzma) {
  return kind == kPackageLzma ? static_cast<DataPacker&>(lzma) : zlib;
}

int32_t UnpackStream(int kind, const uint8_t* packed, uint32_t packedSize, uint8_t* out,
                     uint32_t* outSize) {
  DataPackerZlib zlib;
  DataPackerLzma lzma;
  DataPacker& packer = PackerOf(kind, zlib, lzma);
  return packer.Unpack(packed, packedSize, out, outSize);
}

}  // namespace

uint32_t ReadPackage(CGenFile& source, uint8_t** unpacked, uint32_t* unpackedSize) {
  if (source.GetSize() < kPackageHeaderSize) return orverr::kDataInvalid;
  uint8_t magic[kPackageMagicSize];
  uint32_t got = 0;
  source.Seek(0, kSeekSet);
  if (!source.Read(magic, kPackageMagicSize, &got) || got != kPackageMagicSize) {
    return orverr::kDataInvalid;
  }
  const int kind = KindOfMagic(magic);
  if (kind == 0) return orverr::kDataInvalid;
  *unpacked = nullptr;

  uint32_t size = ReadU32(source);
  const uint32_t packedSize = ReadU32(source);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[size]);
  if (!out) return orverr::kNotEnoughMemory;
  int32_t result;
  {
    ScopedMap packed(source, packedSize);
    if (!packed.get()) return orverr::kNotEnoughMemory;
    result = UnpackStream(kind, packed.get(), packedSize, out.get(), &size);
  }
  // The packer's own number means nothing to callers: the data are bad.
  if (result != 0) return orverr::kDataInvalid;
  *unpackedSize = size;
  *unpacked = out.release();
  return orverr::kSuccess;
}

uint32_t WritePackage(PackageKind kind, const uint8_t* data, uint32_t size,
                      std::vector<uint8_t>& out) {
  const char* magic = MagicOf(kind);
  if (!magic || (!data && size)) return orverr::kInvalidParameter;
  DataPackerZlib zlib;
  DataPackerLzma lzma;
  DataPacker& packer = PackerOf(kind, zlib, lzma);
  // The bound wraps for inputs near 4 GiB; the largest capacity then still fits a package.
  uint32_t capacity = packer.MaxPackedSize(size);
  if (capacity < size) capacity = UINT32_MAX - kPackageHeaderSize;

  const size_t start = out.size();
  try {
    out.resize(start + kPackageHeaderSize + capacity);
  } catch (const std::bad_alloc&) {
    return orverr::kNotEnoughMemory;
  }
  uint8_t* header = out.data() + start;
  uint32_t packedSize = capacity;
  const int32_t result = packer.Pack(data, size, header + kPackageHeaderSize, &packedSize);
  if (result != 0) {
    out.resize(start);
    const bool noMemory = result == kZlibMemError || result == kLzmaMemError;
    return noMemory ? orverr::kNotEnoughMemory : orverr::kDataInvalid;
  }
  memcpy(header, magic, kPackageMagicSize);
  StoreLe32(header + 16, size);
  StoreLe32(header + 20, packedSize);
  out.resize(start + kPackageHeaderSize + packedSize);
  return orverr::kSuccess;
}
