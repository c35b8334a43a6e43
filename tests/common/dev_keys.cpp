#include "tests/common/dev_keys.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace testcommon {

const PrivateKeySet& DevKeys() {
  static const std::unique_ptr<PrivateKeySet> keys = [] {
    std::unique_ptr<PrivateKeySet> k(new PrivateKeySet);
    std::string error;
    if (LoadPrivateKeys(ORVSFX_DEV_PRIVATE_KEY_FILE, k.get(), &error) != 0) {
      std::fprintf(stderr, "cannot load the development keys (%s): %s\n",
                   ORVSFX_DEV_PRIVATE_KEY_FILE, error.c_str());
      std::abort();
    }
    return k;
  }();
  return *keys;
}

}  // namespace testcommon
