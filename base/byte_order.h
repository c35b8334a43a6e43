// Little-endian loads and stores on byte buffers.
//
// Every number in the setup file, the packages and the PE header is stored
// little-endian, whatever the host's order; these spell that out once. The
// callers check that the bytes lie inside their buffer: nothing here knows a
// size. Header-only, no dependencies.
#ifndef ORVSFX_BASE_BYTE_ORDER_H
#define ORVSFX_BASE_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A single load on a little-endian host: MD5 reads every word through here.
inline uint32_t LoadLe32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
#else
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
#endif
}

inline uint64_t LoadLe64(const uint8_t* p) {
  return uint64_t{LoadLe32(p)} | uint64_t{LoadLe32(p + 4)} << 32;
}

inline void StoreLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The zlib format's checksum is big-endian.
inline void StoreBe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

inline void StoreLe64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

#endif  // ORVSFX_BASE_BYTE_ORDER_H
