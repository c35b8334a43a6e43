// Crypto++ as the stub links it: the arithmetic of the DSA check and nothing
// else. No header: nothing calls into this unit; it only gives the linker
// definitions that it would otherwise take from much larger objects.
//
// Templates. Crypto++ instantiates AbstractGroup, AbstractRing and
// AbstractEuclideanDomain over Integer, and AlgorithmParametersTemplate, in
// dll.cpp, beside the templates of every other algorithm it offers. Integer
// and MontgomeryRepresentation need a few of them (CascadeExponentiate among
// them), and the linker would take all of dll.o for those, with elliptic
// curves, hashes, ciphers and random generators behind it. The stub
// instantiates them here from Crypto++'s own template definitions, which its
// size-optimised build installs beside the headers, so dll.o stays out.
//
// Demangler. libstdc++'s terminate handler names the type of an uncaught
// exception through __cxa_demangle, about 45 KB of code. The stub lets no
// exception escape and has no console to print a name on; this stand-in
// answers "not a valid mangled name" (status -2), its documented failure, and
// the handler prints the raw name instead. The stub's link routes the calls
// here (ld --wrap=__cxa_demangle).
#define CRYPTOPP_MANUALLY_INSTANTIATE_TEMPLATES
#include <cryptopp/algparam.h>
#include <cryptopp/modarith.h>

#include <cstddef>

extern "C" char* __wrap___cxa_demangle(const char* /*mangled*/, char* /*buffer*/,
                                       std::size_t* /*length*/, int* status) {
  if (status) *status = -2;
  return nullptr;
}
