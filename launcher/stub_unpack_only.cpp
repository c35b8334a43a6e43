// The stub only unpacks. The packers' packing side is still reachable through
// their virtual tables, so without help the linker would take zlib's deflate
// and the LZMA encoder into every setup file. The stub's link routes the
// encoders' entry points here (ld --wrap); each answers as its library does
// for a request it cannot serve, so a call, which no path of the stub makes,
// fails in the packers' own numbers instead of packing.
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

void __wrap_LzmaEncProps_Init(CLzmaEncProps*) {}

SRes __wrap_LzmaEncode(Byte*, SizeT*, const Byte*, SizeT, const CLzmaEncProps*, Byte*, SizeT*, int,
                       ICompressProgress*, ISzAlloc*, ISzAlloc*) {
  return SZ_ERROR_UNSUPPORTED;
}

}  // extern "C"
