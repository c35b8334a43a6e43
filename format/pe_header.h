// The walk over a PE header to its certificate-table entry.
//
// Both the locator of a setup file's final block (which may lie in front of
// an Authenticode certificate table) and the Authenticode signer (which
// writes the entry) find the entry the same way, here:
//
//   "MZ" or "ZM" at 0; the header offset h at 0x3C; "PE\0\0" at h; the
//   machine at h+4 (0x8664 and 0x0200 take the PE32+ layout, everything else
//   PE32); an optional-header size of at least 96 at h+20; at least 5 data
//   directories (the count at h+24+108, PE32: +92); the certificate-table
//   entry (offset, size) at h+24+144 (PE32: +128).
//
// FindPeCertificateEntry answers 0 with *fields filled, or kBadFormat
// (base/errors.h) at the first field that does not fit or does not match.
// Only the entry's first word (the table's offset) has to lie in the bytes;
// a caller that writes the entry checks its second word itself. A table
// offset of 0 (no table) is not refused here. Offsets are 64-bit while they
// are summed, so no header value can wrap.
#ifndef ORVSFX_FORMAT_PE_HEADER_H
#define ORVSFX_FORMAT_PE_HEADER_H

#include <cstddef>
#include <cstdint>

struct PeCertificateEntry {
  uint32_t checksumAt = 0;   // offset of the optional header's checksum
  uint32_t entryAt = 0;      // offset of the certificate-table entry
  uint32_t tableOffset = 0;  // the entry's first word: where the table starts
};

// Reads exactly `count` bytes at `offset` of some source; false when they do
// not all lie in it.
typedef bool (*PeReadFn)(void* source, uint64_t offset, void* out, uint32_t count);

uint32_t FindPeCertificateEntry(PeReadFn read, void* source, PeCertificateEntry* fields);
// The same over bytes in memory.
uint32_t FindPeCertificateEntry(const uint8_t* data, size_t size, PeCertificateEntry* fields);

#endif  // ORVSFX_FORMAT_PE_HEADER_H
