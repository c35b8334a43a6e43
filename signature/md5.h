// MD5 message digest (RFC 1321), streaming.
//
// Initialise a context, add bytes in pieces of any size any number of times,
// then finish into the 16 digest bytes in the RFC's byte order. The result
// does not depend on how the input was cut into pieces. A finished context
// must be initialised again before it is reused. No allocation, no failure.
//
//   Md5Context ctx;
//   Md5Init(&ctx);
//   Md5Update(&ctx, data, size);   // as often as needed
//   Md5Final(&ctx, digest);
#ifndef ORVSFX_SIGNATURE_MD5_H
#define ORVSFX_SIGNATURE_MD5_H

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint64_t bitCount;   // message length so far, in bits
  uint32_t state[4];   // chaining words A, B, C, D
  uint8_t buffer[64];  // a partial block waiting for more bytes
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t size);
void Md5Final(Md5Context* ctx, uint8_t digest[16]);

#endif  // ORVSFX_SIGNATURE_MD5_H
