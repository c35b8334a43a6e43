// libFuzzer's entry for one target, chosen when the program is built
// (ORVSFX_FUZZ_TARGET names one of the functions in fuzz_targets.h).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ORVSFX_FUZZ_TARGET(data, size);
}
