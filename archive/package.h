// Packages: one packed file as the payload stores it.
//
//   offset  size  content (integers unsigned 32-bit little-endian)
//        0    16  magic naming the packer, 16 raw bytes, no terminator
//       16     4  U, unpacked size (the capacity given to the packer)
//       20     4  P, packed size
//       24     P  packed stream in the layout of the kind's packer
//   24 + P        not part of the package (a signed block in a setup file)
//
// A package carries no checksum of its own; it relies on the signed range
// around it and on the stream's own check (zlib's Adler-32).
//
// ReadPackage(source, &unpacked, &unpackedSize) reads the package that begins
//   at offset 0 of the source, wherever the source's position stands, and
//   unpacks it. Returns
//     0            *unpacked is a new array (new (std::nothrow) uint8_t[U]) that
//                  the caller releases with delete[]; *unpackedSize is the
//                  number of bytes produced (a zlib stream may end short of U;
//                  an LZMA stream must fill exactly U, and a U short of its
//                  content fails unless the bytes also end a stream of U
//                  bytes, which archive/data_packer.h explains)
//     0x20000011   (orverr::kDataInvalid) the source is shorter than the
//                  24-byte header, the magic is neither kind's (compared byte
//                  for byte, case included), or the packer's Unpack failed
//     8            (orverr::kNotEnoughMemory) the array of U bytes cannot be
//                  had, or the P packed bytes cannot be had (on a CMFile: they
//                  run past the end of the source)
//   On failure nothing stays allocated; *unpacked is left alone when the
//   header is rejected and is null otherwise.
//
// WritePackage(kind, data, size, out) packs size bytes and appends the whole
//   package (magic, U = size, P, stream) to out. Returns 0; 87
//   (orverr::kInvalidParameter) for an unknown kind, or null data with a
//   nonzero size; 8 when memory runs out; 0x20000011 when the packer fails
//   otherwise. On failure out is as it was. For the tool: it uses std::vector.
#ifndef ORVSFX_ARCHIVE_PACKAGE_H
#define ORVSFX_ARCHIVE_PACKAGE_H

#include <cstdint>
#include <vector>

#include "base/gen_file.h"

// Kinds, as searched when a package is read.
enum PackageKind { kPackageZlib = 1, kPackageLzma = 2 };

constexpr uint32_t kPackageMagicSize = 16;
constexpr uint32_t kPackageHeaderSize = 24;
// The two magics differ only in their last byte.
constexpr char kPackageMagicZlib[] = "ORVsetupFPkgFile";  // kind 1
constexpr char kPackageMagicLzma[] = "ORVsetupFPkgFil3";  // kind 2

uint32_t ReadPackage(CGenFile& source, uint8_t** unpacked, uint32_t* unpackedSize);

uint32_t WritePackage(PackageKind kind, const uint8_t* data, uint32_t size,
                      std::vector<uint8_t>& out);

#endif  // ORVSFX_ARCHIVE_PACKAGE_H
