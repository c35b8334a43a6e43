#include "tests/support/tool_runner.h"

namespace testsupport {

std::string ToolPath() {
  std::string path = ORVSFX_TOOL;
#ifdef _WIN32
  // A path from CMake is a Unix one; under Wine drive Z: reaches it.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
#endif
  return path;
}

}  // namespace testsupport
