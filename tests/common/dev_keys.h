// The development key set (tests/keys) for the tests, the fuzz targets and
// the corpus generator: one loader, without GoogleTest, so every one of them
// can link it.
#ifndef ORVSFX_TESTS_COMMON_DEV_KEYS_H
#define ORVSFX_TESTS_COMMON_DEV_KEYS_H

#include <cstddef>
#include <cstdint>

#include "tests/common/test_files.h"
#include "tools/signing.h"

namespace testcommon {

// The development key set, loaded once from ORVSFX_DEV_PRIVATE_KEY_FILE (a
// definition of this library that its users see too); a file that does not
// load stops the process with a message.
const PrivateKeySet& DevKeys();

// Where the fields of StubImage lie: the PE signature at 0x40, the optional
// header at 0x58, the key table (the .orvkeys section) at 0x200.
constexpr size_t kStubOptional = 0x58;
constexpr size_t kStubKeyTable = 0x200;

// A stand-in stub: a small PE image (PE32+ when `wide`, else PE32) with one
// section, .orvkeys, holding the key table of `keys` (the development keys'
// public halves when null), followed by `tail` bytes of noise of `seed`.
// Enough of an orvsfx stub for the builder, osslsigncode and the locator.
Bytes StubImage(bool wide = true, const DsaPublicKey* keys = nullptr, size_t tail = 3000,
                uint32_t seed = 1);

}  // namespace testcommon

#endif  // ORVSFX_TESTS_COMMON_DEV_KEYS_H
