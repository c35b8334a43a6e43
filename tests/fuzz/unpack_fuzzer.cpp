// The packers' Unpack on arbitrary streams. Input: a u32 LE capacity, then
// the stream. The capacity is kept below kMaxCapacity (larger values are
// folded into it) so that one input stays quick; the output buffer has
// exactly that many bytes, so the sanitizer sees any write behind it.
//
// Each stream is unpacked twice, into a buffer filled with 00 and one filled
// with FF: both decoders use the output as their dictionary, and a stream
// that reached back to bytes not yet written would come out differently.
#include <cstring>
#include <memory>

#include "archive/data_packer.h"
#include "tests/fuzz/fuzz_targets.h"

namespace fuzz {

namespace {

constexpr uint32_t kMaxCapacity = 64u << 10;

bool IsZlibResult(int32_t r) {
  return r == 0 || r == kZlibStreamError || r == kZlibDataError || r == kZlibMemError ||
         r == kZlibBufError;
}

bool IsLzmaUnpackResult(int32_t r) {
  return r == 0 || r == kLzmaDataError || r == kLzmaMemError || r == kLzmaUnsupported ||
         r == kLzmaInputEof || r == kLzmaDataLeftOver;
}

struct Unpacked {
  int32_t result;
  uint32_t produced;
  std::unique_ptr<uint8_t[]> bytes;
};

Unpacked Unpack(DataPacker& packer, const uint8_t* data, size_t size, uint8_t fill) {
  uint32_t capacity = LoadU32(data);
  if (capacity > kMaxCapacity) capacity %= kMaxCapacity + 1;
  const uint32_t streamSize = static_cast<uint32_t>(size - 4);
  // The stream in an exact-size block of its own (null when empty, as a
  // caller with nothing to give would pass).
  std::unique_ptr<uint8_t[]> stream(streamSize ? new uint8_t[streamSize] : nullptr);
  if (streamSize) std::memcpy(stream.get(), data + 4, streamSize);
  Unpacked u{0, capacity, std::unique_ptr<uint8_t[]>(new uint8_t[capacity])};
  std::memset(u.bytes.get(), fill, capacity);
  u.result = packer.Unpack(stream.get(), streamSize, u.bytes.get(), &u.produced);
  FUZZ_CHECK(u.produced <= capacity);
  return u;
}

// Unpacks twice (see above) and returns the first outcome.
Unpacked UnpackTwice(DataPacker& packer, const uint8_t* data, size_t size) {
  Unpacked u = Unpack(packer, data, size, 0x00);
  const Unpacked v = Unpack(packer, data, size, 0xFF);
  FUZZ_CHECK(v.result == u.result && v.produced == u.produced);
  FUZZ_CHECK(std::memcmp(u.bytes.get(), v.bytes.get(), u.produced) == 0);
  return u;
}

}  // namespace

int FuzzUnpackZlib(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0xFFFFFFFFu) return 0;
  DataPackerZlib zlib;
  const Unpacked u = UnpackTwice(zlib, data, size);
  FUZZ_CHECK(IsZlibResult(u.result));
  if (u.result != 0) return 0;
  // What came out packs and unpacks to the same bytes.
  uint32_t packedSize = zlib.MaxPackedSize(u.produced);
  std::unique_ptr<uint8_t[]> packed(new uint8_t[packedSize]);
  FUZZ_CHECK(zlib.Pack(u.bytes.get(), u.produced, packed.get(), &packedSize) == 0);
  std::unique_ptr<uint8_t[]> again(new uint8_t[u.produced + 1]);
  uint32_t againSize = u.produced + 1;
  FUZZ_CHECK(zlib.Unpack(packed.get(), packedSize, again.get(), &againSize) == 0);
  FUZZ_CHECK(againSize == u.produced);
  FUZZ_CHECK(std::memcmp(again.get(), u.bytes.get(), u.produced) == 0);
  return 0;
}

int FuzzUnpackLzma(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0xFFFFFFFFu) return 0;
  DataPackerLzma lzma;
  const Unpacked u = UnpackTwice(lzma, data, size);
  FUZZ_CHECK(IsLzmaUnpackResult(u.result));
  return 0;
}

}  // namespace fuzz
