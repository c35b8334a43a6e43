// The stub only unpacks. The packers' packing side is still reachable through
// their virtual tables, so without help the linker would take zlib's deflate
// and the LZMA encoder into every setup file. The stub's link routes the
// encoders' entry points here (ld --wrap); each answers as its library does
// for a request it cannot serve, so a call, which no path of the stub makes,
// fails in the packers' own numbers instead of packing.
//
// The same holds for zlib's CRC-32: inflate uses it only for a gzip stream,
// and the packers open inflate for the zlib wrapper alone (15 window bits, no
// gzip flag), whose check is Adler-32.
#include <LzmaEnc.h>
#include <zlib.h>

extern "C" {

int __wrap_deflateInit2_(z_streamp, int, int, int, int, int, const char*, int) {
  return Z_VERSION_ERROR;
}

int __wrap_deflate(z_streamp, int) {
  return Z_STREAM_ERROR;
}

int __wrap_deflateEnd(z_streamp) {
  return Z_STREAM_ERROR;
}

// Never called (see above); 0 is CRC-32's value for no data.
uLong __wrap_crc32(uLong, const Bytef*, uInt) {
  return 0;
}

void __wrap_LzmaEncProps_Init(CLzmaEncProps*) {}

SRes __wrap_LzmaEncode(Byte*, SizeT*, const Byte*, SizeT, const CLzmaEncProps*, Byte*, SizeT*, int,
                       ICompressProgress*, ISzAlloc*, ISzAlloc*) {
  return SZ_ERROR_UNSUPPORTED;
}

}  // extern "C"
