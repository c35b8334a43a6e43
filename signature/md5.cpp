#include "signature/md5.h"

#include <cstring>

#include "base/byte_order.h"

namespace {

inline uint32_t Rotl(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

// The round functions in forms with short dependency chains: F and G need
// one fewer operation than their textbook forms, and G's two halves are
// independent, so they are added separately.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define MD5_STEP(f, a, b, c, d, m, k, s) \
  a += f(b, c, d) + (m) + (k);           \
  a = Rotl(a, s) + b;

#define MD5_STEP_G(a, b, c, d, m, k, s)          \
  a += ((m) + (k)) + ((b) & (d)) + ((c) & ~(d)); \
  a = Rotl(a, s) + b;

// Processes `blocks` whole 64-byte blocks straight from the input.
void Transform(uint32_t state[4], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks; --blocks, p += 64) {
    const uint32_t m0 = LoadLe32(p), m1 = LoadLe32(p + 4), m2 = LoadLe32(p + 8),
                   m3 = LoadLe32(p + 12), m4 = LoadLe32(p + 16), m5 = LoadLe32(p + 20),
                   m6 = LoadLe32(p + 24), m7 = LoadLe32(p + 28), m8 = LoadLe32(p + 32),
                   m9 = LoadLe32(p + 36), m10 = LoadLe32(p + 40), m11 = LoadLe32(p + 44),
                   m12 = LoadLe32(p + 48), m13 = LoadLe32(p + 52), m14 = LoadLe32(p + 56),
                   m15 = LoadLe32(p + 60);
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    MD5_STEP(MD5_F, a, b, c, d, m0, 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, m1, 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, m2, 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, m3, 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, m4, 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, m5, 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, m6, 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, m7, 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, m8, 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, m9, 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, m10, 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, m11, 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, m12, 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, m13, 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, m14, 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, m15, 0x49b40821, 22)

    MD5_STEP_G(a, b, c, d, m1, 0xf61e2562, 5)
    MD5_STEP_G(d, a, b, c, m6, 0xc040b340, 9)
    MD5_STEP_G(c, d, a, b, m11, 0x265e5a51, 14)
    MD5_STEP_G(b, c, d, a, m0, 0xe9b6c7aa, 20)
    MD5_STEP_G(a, b, c, d, m5, 0xd62f105d, 5)
    MD5_STEP_G(d, a, b, c, m10, 0x02441453, 9)
    MD5_STEP_G(c, d, a, b, m15, 0xd8a1e681, 14)
    MD5_STEP_G(b, c, d, a, m4, 0xe7d3fbc8, 20)
    MD5_STEP_G(a, b, c, d, m9, 0x21e1cde6, 5)
    MD5_STEP_G(d, a, b, c, m14, 0xc33707d6, 9)
    MD5_STEP_G(c, d, a, b, m3, 0xf4d50d87, 14)
    MD5_STEP_G(b, c, d, a, m8, 0x455a14ed, 20)
    MD5_STEP_G(a, b, c, d, m13, 0xa9e3e905, 5)
    MD5_STEP_G(d, a, b, c, m2, 0xfcefa3f8, 9)
    MD5_STEP_G(c, d, a, b, m7, 0x676f02d9, 14)
    MD5_STEP_G(b, c, d, a, m12, 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, m5, 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, m8, 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, m11, 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, m14, 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, m1, 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, m4, 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, m7, 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, m10, 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, m13, 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, m0, 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, m3, 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, m6, 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, m9, 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, m12, 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, m15, 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, m2, 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, m0, 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, m7, 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, m14, 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, m5, 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, m12, 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, m3, 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, m10, 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, m1, 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, m8, 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, m15, 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, m6, 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, m13, 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, m4, 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, m11, 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, m2, 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, m9, 0xeb86d391, 21)

    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

}  // namespace

void Md5Init(Md5Context* ctx) {
  ctx->bitCount = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void Md5Update(Md5Context* ctx, const void* data, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t used = size_t(ctx->bitCount >> 3) & 63;
  ctx->bitCount += uint64_t(size) << 3;
  if (used) {
    size_t take = 64 - used;
    if (size < take) {
      if (size) std::memcpy(ctx->buffer + used, in, size);
      return;
    }
    std::memcpy(ctx->buffer + used, in, take);
    Transform(ctx->state, ctx->buffer, 1);
    in += take;
    size -= take;
  }
  if (size >= 64) {
    Transform(ctx->state, in, size / 64);
    in += size & ~size_t(63);
    size &= 63;
  }
  if (size) std::memcpy(ctx->buffer, in, size);
}

void Md5Final(Md5Context* ctx, uint8_t digest[16]) {
  uint8_t length[8];
  StoreLe64(length, ctx->bitCount);
  // A 0x80 byte, zeros up to 56 mod 64, then the length in bits.
  static const uint8_t kPadding[64] = {0x80};
  size_t used = size_t(ctx->bitCount >> 3) & 63;
  Md5Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
  Md5Update(ctx, length, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, ctx->state[i]);
  std::memset(ctx, 0, sizeof(*ctx));
}
