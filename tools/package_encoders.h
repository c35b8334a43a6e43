// The builder's packers: the streams archive/data_packer.h reads, made
// piece by piece and at a chosen level, so that a package never has to be
// in memory whole and its work can be shared among threads.
//
// zlib. A package's stream is the zlib header (78, then 5E / 9C / DA for the
// levels fast / normal / max), raw deflate, and the Adler-32 of the content
// (big-endian). The content is cut into pieces of kDeflatePieceSize bytes,
// each packed by libdeflate on its own (no history shared with the piece
// before, which costs a few hundred bytes per MiB), so pieces can be packed
// in any order on any thread and the bytes depend on nothing but the content
// and the level. DeflatePiece makes a piece's raw deflate data; every piece
// but the last ends in a block that is not final, followed by an empty
// stored block that brings the stream to a byte boundary (the marker zlib's
// sync flush writes), so the pieces' bytes simply follow each other.
// Result: 0, kDeflateFailed when the library gave nothing or its output
// does not read back, kDeflateNoMemory.
//
// LZMA. 5 property bytes (lc 3, lp 0, pb 2, the dictionary size) and raw
// LZMA data without an end marker, as DataPackerLzma makes it, read from an
// LzmaSource and written to an LzmaSink as the encoder goes. The dictionary
// is the level's or, when smaller, the content's size rounded up to 2 or 3
// times a power of two (at least 4 KiB); the decoder needs none of its own
// (it decodes into the package's buffer). One stream cannot be split, so
// LZMA packages are shared among threads whole. Result: 0 or the LZMA SDK's
// number (SZ_ERROR_*); kLzmaReadFailed / kLzmaWriteFailed when the source
// or the sink failed, kLzmaStopped when `stop` was set.
//
//   level   zlib (libdeflate)   LZMA (binary trees, 32 fast bytes unless named)
//   fast    5                   4 MiB dictionary, 5-byte hash, search depth 8
//   normal  7                   16 MiB, 5-byte hash, depth 14
//   max     12                  32 MiB, 4-byte hash, depth 48, 64 fast bytes
#ifndef ORVSFX_TOOLS_PACKAGE_ENCODERS_H
#define ORVSFX_TOOLS_PACKAGE_ENCODERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class PackLevel { kFast, kNormal, kMax };
constexpr PackLevel kDefaultPackLevel = PackLevel::kNormal;

// "fast", "normal", "max".
bool ParsePackLevel(const std::string& text, PackLevel* level);
const char* PackLevelName(PackLevel level);

// ---- zlib ----

constexpr size_t kDeflatePieceSize = size_t{1} << 20;
constexpr int32_t kDeflateFailed = 1;
constexpr int32_t kDeflateNoMemory = 2;

void ZlibStreamHeader(PackLevel level, uint8_t header[2]);
// Appends the raw deflate data of one piece to *out.
int32_t DeflatePiece(PackLevel level, const uint8_t* data, size_t size, bool last,
                     std::vector<uint8_t>* out);
// Adler-32 of the content, carried over pieces (start with 1).
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size);
// The packed size a content of `size` bytes can at most take (header,
// pieces, their markers, trailer): the check that a file fits uses it.
uint64_t ZlibStreamBound(uint64_t size);

// ---- LZMA ----

constexpr int32_t kLzmaReadFailed = 1002;
constexpr int32_t kLzmaWriteFailed = 1003;
constexpr int32_t kLzmaStopped = 1004;

class LzmaSource {
 public:
  virtual ~LzmaSource() = default;
  // Up to `size` bytes into `data`; *got 0 at the end. False on failure.
  virtual bool Read(uint8_t* data, size_t size, size_t* got) = 0;
};

class LzmaSink {
 public:
  virtual ~LzmaSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Packs the `size` bytes the source gives (exactly that many: fewer or more
// is kLzmaReadFailed) into the sink, properties first. With `threads` 2 or
// more the binary-tree levels find matches on a second thread; the bytes
// are the same.
int32_t LzmaPackStream(PackLevel level, uint64_t size, unsigned threads, LzmaSource* source,
                       LzmaSink* sink, const std::atomic<bool>* stop);
uint64_t LzmaStreamBound(uint64_t size);

#endif  // ORVSFX_TOOLS_PACKAGE_ENCODERS_H
