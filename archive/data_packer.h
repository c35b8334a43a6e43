// Whole-buffer packers: one call packs or unpacks a buffer in memory.
//
// DataPackerZlib writes a zlib stream (deflate, level 9, 32 KiB window; it
// begins 78 DA). DataPackerLzma writes 5 property bytes (5D 00 00 00 01: lc 3,
// lp 0, pb 2, dictionary 2^24) and raw LZMA data without an end marker; the
// stream does not carry its unpacked size, so Unpack must be given it exactly.
// A packer keeps no state between calls: one object serves any number of
// calls from any thread.
//
// Pack(src, srcLen, dst, dstLen): *dstLen is the capacity on entry and the
//   packed size on success (meaningless on failure). MaxPackedSize(srcLen) is
//   a capacity that always suffices.
// Unpack(src, srcLen, dst, dstLen): *dstLen is the capacity on entry (for
//   LZMA the exact unpacked size) and the number of bytes produced on return,
//   on failure too.
//
// Results are the codec library's own numbers; callers treat every nonzero
// result as failure.
//
//   zlib   0   success
//         -2   no destination (or no dstLen), or no source with srcLen > 0
//         -3   Unpack: corrupt data, a preset dictionary asked for, a window
//              over 32 KiB, or input that ends before the stream does
//         -4   out of memory
//         -5   the destination filled up before the stream was complete
//   LZMA   0   success
//          1   Unpack: corrupt data (also a first data byte other than 0)
//          2   out of memory
//          4   Unpack: properties byte of 225 or more
//          5   a null buffer where bytes are needed (no dstLen, or no source
//              or destination behind a nonzero length)
//          6   Unpack: input ended before the output was complete, or fewer
//              than 5 data bytes follow the properties, or the source is
//              shorter than the 5 property bytes (nothing beyond srcLen is read)
//          7   Pack: destination too small
//        234   Pack: capacity of 5 bytes or less (nothing written)
//       1001   Unpack: decoding succeeded but left data bytes unread (bytes
//              behind the stream, an end marker beyond the capacity), or
//              the decoder stopped at the capacity with all data read but
//              in the middle of the stream (a match cut short, range-coder
//              state left over)
//
// An LZMA stream without an end marker does not say where it ends; the
// capacity does. A capacity short of the content gives 1001 in the cases
// above, but not always: when every data byte has been read and the decoder
// stands at the capacity exactly where a stream of that length ends, Unpack
// returns 0 with the shorter content. The missing tail is then zero bytes
// whose coding moved neither the range coder's low end nor its output, so the
// bytes are a complete stream of the shorter content too (usually byte for
// byte what Pack makes of it) and no decoder can tell which was meant. Asking
// the decoder for one byte more would refuse streams that Pack made, which
// decode a further zero byte in just the same way. The length that counts is
// the caller's (a package's header, which its signature covers).
//
// Bytes behind a zlib stream are ignored. Working memory comes from the heap
// and is released before every return.
#ifndef ORVSFX_ARCHIVE_DATA_PACKER_H
#define ORVSFX_ARCHIVE_DATA_PACKER_H

#include <cstdint>

class DataPacker {
 public:
  virtual int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) = 0;
  virtual int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) = 0;
  virtual uint32_t MaxPackedSize(uint32_t n) = 0;
  // Declared after the operations so that they keep the first three slots.
  virtual ~DataPacker() {}
};

// MaxPackedSize(n) = n + n / 1000 + 12 (modulo 2^32).
class DataPackerZlib : public DataPacker {
 public:
  int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
  int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
  uint32_t MaxPackedSize(uint32_t n) override;
};

// MaxPackedSize(n) = (n * 11 mod 2^32) / 10 + 16384 (modulo 2^32).
class DataPackerLzma : public DataPacker {
 public:
  int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
  int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
  uint32_t MaxPackedSize(uint32_t n) override;
};

// The result numbers by name, as listed above.
constexpr int32_t kZlibStreamError = -2;
constexpr int32_t kZlibDataError = -3;
constexpr int32_t kZlibMemError = -4;
constexpr int32_t kZlibBufError = -5;
constexpr int32_t kLzmaDataError = 1;
constexpr int32_t kLzmaMemError = 2;
constexpr int32_t kLzmaUnsupported = 4;
constexpr int32_t kLzmaParamError = 5;
constexpr int32_t kLzmaInputEof = 6;
constexpr int32_t kLzmaOutputEof = 7;
// The packer's own, not the library's.
constexpr int32_t kLzmaCapacityTooSmall = 234;
constexpr int32_t kLzmaDataLeftOver = 1001;

#endif  // ORVSFX_ARCHIVE_DATA_PACKER_H
