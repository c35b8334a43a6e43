// Where the extraction reports its progress.
//
// The extraction of stored files announces the total of the bytes it will
// write (SetRange) and each file's size once it is written (Step). The stub
// hands in its progress window; the tool and the tests hand in nothing, and
// the extraction then reports to NullProgress(), which ignores everything.
// Implementations must cope with the window being gone at any moment.
#ifndef ORVSFX_ARCHIVE_PROGRESS_SINK_H
#define ORVSFX_ARCHIVE_PROGRESS_SINK_H

#include <cstdint>

class CProgressSink {
 public:
  virtual ~CProgressSink() {}
  virtual void SetRange(int32_t total) = 0;
  virtual void Step(int32_t amount) = 0;
};

// A sink that does nothing; never null, never freed.
CProgressSink& NullProgress();

#endif  // ORVSFX_ARCHIVE_PROGRESS_SINK_H
