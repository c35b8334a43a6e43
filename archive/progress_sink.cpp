#include "archive/progress_sink.h"

namespace {

class CNullProgress : public CProgressSink {
 public:
  void SetRange(int32_t) override {}
  void Step(int32_t) override {}
};

}  // namespace

CProgressSink& NullProgress() {
  static CNullProgress sink;
  return sink;
}
