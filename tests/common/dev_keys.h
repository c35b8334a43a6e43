// The development key set (tests/keys) for the tests, the fuzz targets and
// the corpus generator: one loader, without GoogleTest, so every one of them
// can link it.
#ifndef ORVSFX_TESTS_COMMON_DEV_KEYS_H
#define ORVSFX_TESTS_COMMON_DEV_KEYS_H

#include "tools/signing.h"

namespace testcommon {

// The development key set, loaded once from ORVSFX_DEV_PRIVATE_KEY_FILE (a
// definition of this library that its users see too); a file that does not
// load stops the process with a message.
const PrivateKeySet& DevKeys();

}  // namespace testcommon

#endif  // ORVSFX_TESTS_COMMON_DEV_KEYS_H
