// Placeholder until the window is built: every call does nothing, as in a
// silent run.
#include "progress/progress_window.h"

void RegisterProgressClass(HINSTANCE) {}
bool RegisterProgressBarClass(HINSTANCE) { return true; }
int ProgressStart() { return 0; }
void ProgressStop() {}
void ProgressSetRange(int32_t) {}
void ProgressStep(int32_t) {}

namespace {
class CWindowSink : public CProgressSink {
 public:
  void SetRange(int32_t total) override { ProgressSetRange(total); }
  void Step(int32_t amount) override { ProgressStep(amount); }
};
}  // namespace

CProgressSink& ProgressSink() {
  static CWindowSink sink;
  return sink;
}
