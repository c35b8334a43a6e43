#include "tools/package_encoders.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <new>

// The newer SDK's names, prefixed as its library was compiled.
#include "tools/lzma_sdk_names.h"
extern "C" {
#include <LzmaEnc.h>
}

namespace {

// ---- zlib ----

int DeflateLevel(PackLevel level) {
  // libdeflate's 7 packs text a little tighter than zlib's 9 at about three
  // times its speed; 5 and 12 are its fast and its thorough end.
  switch (level) {
    case PackLevel::kFast:
      return 5;
    case PackLevel::kMax:
      return 12;
    case PackLevel::kNormal:
      break;
  }
  return 7;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// One compressor per thread and level: setting one up costs more than
// packing a small piece.
libdeflate_compressor* CompressorFor(PackLevel level) {
  thread_local Compressor compressors[3];
  Compressor& c = compressors[static_cast<int>(level)];
  if (!c) c.reset(libdeflate_alloc_compressor(DeflateLevel(level)));
  return c.get();
}

struct InflateEnd {
  void operator()(z_stream* s) const { inflateEnd(s); }
};

// Where the last block of a raw deflate stream begins and where it ends, in
// bits from the stream's start: asked for Z_BLOCK, inflate stops at every
// block boundary and tells how many bits of its last byte it left unread
// (after the last block it then drops them, so the end is taken before).
bool FindLastBlock(const uint8_t* data, size_t size, size_t contentSize, uint64_t* lastStart,
                   uint64_t* end) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  std::unique_ptr<z_stream, InflateEnd> live(&s);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[contentSize + 1]);
  if (!scratch) return false;
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(size);
  s.next_out = scratch.get();
  s.avail_out = static_cast<uInt>(contentSize + 1);
  *lastStart = 0;
  bool endSeen = false;
  for (;;) {
    const int r = inflate(&s, Z_BLOCK);
    if (r == Z_STREAM_END) return endSeen && s.total_out == contentSize && s.avail_in == 0;
    if (r != Z_OK) return false;
    const bool atBoundary = (s.data_type & 128) != 0;
    const bool inLast = (s.data_type & 64) != 0;
    const uint64_t bit = uint64_t{s.total_in} * 8 - static_cast<unsigned>(s.data_type & 7);
    if (atBoundary && !inLast) *lastStart = bit;
    if (atBoundary && inLast) {
      *end = bit;
      endSeen = true;
    }
  }
}

// ---- LZMA ----

void* LzmaAlloc(ISzAllocPtr, size_t size) {
  return size == 0 ? nullptr : std::malloc(size);
}
void LzmaFree(ISzAllocPtr, void* address) {
  std::free(address);
}
const ISzAlloc g_alloc = {LzmaAlloc, LzmaFree};

void SetLevelProps(PackLevel level, uint64_t size, unsigned threads, CLzmaEncProps* props) {
  LzmaEncProps_Init(props);
  props->lc = 3;
  props->lp = 0;
  props->pb = 2;
  props->numHashBytes = 4;
  props->writeEndMark = 0;
  props->reduceSize = size;
  // Binary trees at every level: their match finder runs on a thread of its
  // own, and with a short search they beat hash chains on text and on
  // random bytes alike. Hashing five bytes instead of four saves the finder
  // work on short matches.
  props->algo = 1;
  props->btMode = 1;
  props->fb = 32;
  switch (level) {
    case PackLevel::kFast:
      props->level = 3;
      props->dictSize = 1u << 22;
      props->numHashBytes = 5;
      props->mc = 8;
      break;
    case PackLevel::kNormal:
      // A shorter search than the SDK's 32 at this level: about twice as
      // fast for a few per cent more bytes on text (bench/build_bench.sh).
      props->level = 5;
      props->dictSize = 1u << 24;
      props->numHashBytes = 5;
      props->mc = 14;
      break;
    case PackLevel::kMax:
      props->level = 9;
      props->dictSize = 1u << 25;
      props->fb = 64;
      props->mc = 48;
      break;
  }
  // The match finder's thread finds the same matches as the encoder would:
  // the bytes do not depend on it.
  props->numThreads = threads >= 2 ? 2 : 1;
}

struct EncoderDestroy {
  void operator()(CLzmaEnc* p) const { LzmaEnc_Destroy(p, &g_alloc, &g_alloc); }
};

// The SDK's stream interfaces over ours; each struct begins with the SDK's,
// which is what the SDK hands back to the callbacks.
struct InAdapter {
  ISeqInStream in;
  LzmaSource* source;
  uint64_t left;
  bool failed;
};
struct OutAdapter {
  ISeqOutStream out;
  LzmaSink* sink;
  bool failed;
};
struct ProgressAdapter {
  ICompressProgress progress;
  const std::atomic<bool>* stop;
};

SRes ReadIn(ISeqInStreamPtr p, void* buf, size_t* size) {
  InAdapter* a = reinterpret_cast<InAdapter*>(const_cast<ISeqInStream*>(p));
  size_t want = *size;
  if (want > a->left) want = static_cast<size_t>(a->left);
  size_t got = 0;
  if (want && !a->source->Read(static_cast<uint8_t*>(buf), want, &got)) a->failed = true;
  // A source that ends early is as wrong as one that fails.
  if (want && got == 0) a->failed = true;
  if (a->failed) return SZ_ERROR_READ;
  a->left -= got;
  *size = got;
  return SZ_OK;
}

size_t WriteOut(ISeqOutStreamPtr p, const void* buf, size_t size) {
  OutAdapter* a = reinterpret_cast<OutAdapter*>(const_cast<ISeqOutStream*>(p));
  if (!a->sink->Write(static_cast<const uint8_t*>(buf), size)) {
    a->failed = true;
    return 0;
  }
  return size;
}

SRes Progress(ICompressProgressPtr p, UInt64, UInt64) {
  const ProgressAdapter* a = reinterpret_cast<const ProgressAdapter*>(p);
  return a->stop && a->stop->load(std::memory_order_relaxed) ? SZ_ERROR_PROGRESS : SZ_OK;
}

}  // namespace

bool ParsePackLevel(const std::string& text, PackLevel* level) {
  for (PackLevel l : {PackLevel::kFast, PackLevel::kNormal, PackLevel::kMax}) {
    if (text == PackLevelName(l)) {
      *level = l;
      return true;
    }
  }
  return false;
}

const char* PackLevelName(PackLevel level) {
  switch (level) {
    case PackLevel::kFast:
      return "fast";
    case PackLevel::kMax:
      return "max";
    case PackLevel::kNormal:
      break;
  }
  return "normal";
}

void ZlibStreamHeader(PackLevel level, uint8_t header[2]) {
  // FLEVEL 1, 2, 3; each pair is a multiple of 31 as the format asks.
  header[0] = 0x78;
  header[1] = level == PackLevel::kFast ? 0x5E : level == PackLevel::kMax ? 0xDA : 0x9C;
}

int32_t DeflatePiece(PackLevel level, const uint8_t* data, size_t size, bool last,
                     std::vector<uint8_t>* out) {
  libdeflate_compressor* c = CompressorFor(level);
  if (!c) return kDeflateNoMemory;
  const size_t start = out->size();
  const size_t bound = libdeflate_deflate_compress_bound(c, size);
  try {
    out->resize(start + bound + 5);
  } catch (const std::bad_alloc&) {
    return kDeflateNoMemory;
  }
  uint8_t* piece = out->data() + start;
  const size_t n = libdeflate_deflate_compress(c, data, size, piece, bound);
  if (n == 0) return kDeflateFailed;
  size_t used = n;
  if (!last) {
    uint64_t lastStart = 0, end = 0;
    if (!FindLastBlock(piece, n, size, &lastStart, &end) || (end + 7) / 8 != n) {
      return kDeflateFailed;
    }
    piece[lastStart / 8] &= static_cast<uint8_t>(~(1u << (lastStart % 8)));
    const unsigned spare = static_cast<unsigned>(n * 8 - end);
    piece[n - 1] &= static_cast<uint8_t>((1u << (8 - spare)) - 1);
    // An empty stored block: three header bits (not final, type 00), zero
    // bits up to the byte boundary, LEN 0000 and NLEN FFFF.
    if (spare < 3) piece[used++] = 0;
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) piece[used++] = b;
  }
  out->resize(start + used);
  return 0;
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) {
  return libdeflate_adler32(adler, data, size);
}

uint64_t ZlibStreamBound(uint64_t size) {
  // libdeflate's bound: about 5 bytes per 10,000 input bytes and a few
  // bytes per block, plus our markers; generous by design.
  const uint64_t pieces = size / kDeflatePieceSize + 1;
  return 2 + size + size / 1000 + pieces * 64 + 4;
}

int32_t LzmaPackStream(PackLevel level, uint64_t size, unsigned threads, LzmaSource* source,
                       LzmaSink* sink, const std::atomic<bool>* stop) {
  std::unique_ptr<CLzmaEnc, EncoderDestroy> enc(LzmaEnc_Create(&g_alloc));
  if (!enc) return SZ_ERROR_MEM;
  CLzmaEncProps props;
  SetLevelProps(level, size, threads, &props);
  SRes res = LzmaEnc_SetProps(enc.get(), &props);
  if (res != SZ_OK) return res;
  uint8_t header[LZMA_PROPS_SIZE];
  SizeT headerSize = sizeof header;
  if ((res = LzmaEnc_WriteProperties(enc.get(), header, &headerSize)) != SZ_OK) return res;
  if (!sink->Write(header, headerSize)) return kLzmaWriteFailed;

  InAdapter in = {{ReadIn}, source, size, false};
  OutAdapter out = {{WriteOut}, sink, false};
  ProgressAdapter progress = {{Progress}, stop};
  LzmaEnc_SetDataSize(enc.get(), size);
  res = LzmaEnc_Encode(enc.get(), &out.out, &in.in, &progress.progress, &g_alloc, &g_alloc);
  if (in.failed) return kLzmaReadFailed;
  if (out.failed) return kLzmaWriteFailed;
  if (res == SZ_ERROR_PROGRESS) return kLzmaStopped;
  if (res != SZ_OK) return res;
  // A source that still has bytes would have been packed short.
  if (in.left != 0) return kLzmaReadFailed;
  uint8_t extra = 0;
  size_t got = 0;
  if (!source->Read(&extra, 1, &got) || got != 0) return kLzmaReadFailed;
  return 0;
}

uint64_t LzmaStreamBound(uint64_t size) {
  return LZMA_PROPS_SIZE + size + size / 32 + 16384;
}
