#include "archive/data_packer.h"

#include <zlib.h>

#include <cstdlib>

extern "C" {
#include <LzmaDec.h>
#include <LzmaEnc.h>
}

namespace {

// ---- zlib ----

constexpr int kZlibLevel = 9;
constexpr int kZlibWindowBits = 15;  // 32 KiB window, zlib wrapper
constexpr int kZlibMemLevel = 8;

// Holds a deflate or inflate stream and ends it on every path.
class ZStream {
 public:
  explicit ZStream(bool deflating) : deflating_(deflating) {}
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  ~ZStream() { End(); }

  int Init() {
    const int err = deflating_ ? deflateInit2(&s, kZlibLevel, Z_DEFLATED, kZlibWindowBits,
                                              kZlibMemLevel, Z_DEFAULT_STRATEGY)
                               : inflateInit2(&s, kZlibWindowBits);
    live_ = err == Z_OK;
    return err;
  }
  // The result of releasing the stream; Z_OK when there was nothing to release.
  int End() {
    if (!live_) return Z_OK;
    live_ = false;
    return deflating_ ? deflateEnd(&s) : inflateEnd(&s);
  }

  z_stream s{};

 private:
  bool deflating_;
  bool live_ = false;
};

void SetBuffers(z_stream& s, const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t cap) {
  // zlib does not write through next_in; its type just predates const.
  s.next_in = const_cast<Bytef*>(src);
  s.avail_in = srcLen;
  s.next_out = dst;
  s.avail_out = cap;
}

// ---- LZMA ----

constexpr unsigned kLzmaPropsSize = LZMA_PROPS_SIZE;
constexpr int32_t kLzmaMinData = 5;  // the range coder's first five bytes

void* LzmaAlloc(void*, size_t size) {
  return size == 0 ? nullptr : std::malloc(size);
}
void LzmaFree(void*, void* address) {
  std::free(address);
}
ISzAlloc g_lzmaAlloc = {LzmaAlloc, LzmaFree};

void SetLzmaProps(CLzmaEncProps* props) {
  LzmaEncProps_Init(props);
  props->level = 5;
  props->dictSize = 1u << 24;
  props->lc = 3;
  props->lp = 0;
  props->pb = 2;
  props->algo = 1;
  props->fb = 32;
  props->btMode = 1;
  props->numHashBytes = 4;
  props->mc = 32;
  props->writeEndMark = 0;
  props->numThreads = 1;
}

}  // namespace

// ---- DataPackerZlib ----

int32_t DataPackerZlib::Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) {
  if (!dstLen) return Z_STREAM_ERROR;
  ZStream z(true);
  SetBuffers(z.s, src, srcLen, dst, *dstLen);
  int err = z.Init();
  if (err != Z_OK) return err;
  err = deflate(&z.s, Z_FINISH);
  // Mere progress without the stream's end means the destination was too small.
  if (err != Z_STREAM_END) return err == Z_OK ? Z_BUF_ERROR : err;
  *dstLen = static_cast<uint32_t>(z.s.total_out);
  return z.End();
}

int32_t DataPackerZlib::Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                               uint32_t* dstLen) {
  if (!dstLen) return Z_STREAM_ERROR;
  const uint32_t capacity = *dstLen;
  *dstLen = 0;
  ZStream z(false);
  SetBuffers(z.s, src, srcLen, dst, capacity);
  int err = z.Init();
  if (err != Z_OK) return err;
  err = inflate(&z.s, Z_FINISH);
  *dstLen = static_cast<uint32_t>(z.s.total_out);
  const bool inputUsedUp = z.s.avail_in == 0;
  const int endErr = z.End();
  switch (err) {
    case Z_STREAM_END:
      return endErr;
    case Z_NEED_DICT:
      return Z_DATA_ERROR;
    // Input that ran out is a stream cut short; otherwise the output was full.
    case Z_BUF_ERROR:
      return inputUsedUp ? Z_DATA_ERROR : Z_BUF_ERROR;
    default:
      return err;
  }
}

uint32_t DataPackerZlib::MaxPackedSize(uint32_t n) {
  return n + n / 1000 + 12;
}

// ---- DataPackerLzma ----

int32_t DataPackerLzma::Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) {
  if (!dstLen || (!src && srcLen) || (!dst && *dstLen)) return SZ_ERROR_PARAM;
  if (*dstLen <= kLzmaPropsSize) return kLzmaCapacityTooSmall;
  CLzmaEncProps props;
  SetLzmaProps(&props);
  SizeT dataLen = *dstLen - kLzmaPropsSize;
  SizeT propsLen = kLzmaPropsSize;
  const SRes res = LzmaEncode(dst + kLzmaPropsSize, &dataLen, src, srcLen, &props, dst, &propsLen,
                              0, nullptr, &g_lzmaAlloc, &g_lzmaAlloc);
  *dstLen = static_cast<uint32_t>(dataLen + kLzmaPropsSize);
  return res;
}

int32_t DataPackerLzma::Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                               uint32_t* dstLen) {
  if (!dstLen) return SZ_ERROR_PARAM;
  const uint32_t capacity = *dstLen;
  *dstLen = 0;
  if ((!src && srcLen) || (!dst && capacity)) return SZ_ERROR_PARAM;
  if (srcLen < kLzmaPropsSize) return SZ_ERROR_INPUT_EOF;
  CLzmaProps check;
  if (LzmaProps_Decode(&check, src, kLzmaPropsSize) != SZ_OK) return SZ_ERROR_UNSUPPORTED;
  const SizeT dataLen = srcLen - kLzmaPropsSize;
  if (dataLen < static_cast<SizeT>(kLzmaMinData)) return SZ_ERROR_INPUT_EOF;

  // The destination is the decoder's dictionary: no window of the header's size is allocated.
  SizeT produced = capacity;
  SizeT consumed = dataLen;
  ELzmaStatus status;
  const SRes res = LzmaDecode(dst, &produced, src + kLzmaPropsSize, &consumed, src, kLzmaPropsSize,
                              LZMA_FINISH_ANY, &status, &g_lzmaAlloc);
  *dstLen = static_cast<uint32_t>(produced);
  if (res != SZ_OK) return res;
  // Left-over bytes, or a decoder that stopped at the capacity in the middle
  // of the stream (a match cut short, range-coder state left over): either way
  // the content is not what the caller was told. A stop where a stream of
  // exactly the capacity ends passes; such bytes are that stream (see the header).
  if (consumed != dataLen || status == LZMA_STATUS_NOT_FINISHED) return kLzmaDataLeftOver;
  return SZ_OK;
}

uint32_t DataPackerLzma::MaxPackedSize(uint32_t n) {
  return n * 11u / 10u + 16384u;
}
