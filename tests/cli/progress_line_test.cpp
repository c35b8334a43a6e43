// The build's progress line and summary, as the user reads them.
#include "tools/cli/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(ProgressTextTest, SaysBytesShareRateAndTimeLeft) {
  const struct {
    uint64_t done, total;
    double seconds;
    const char* text;
  } cases[] = {
      // No rate before a second has passed, nor before anything is done.
      {0, 256 * kMiB, 0.3, "packed 0.0 of 256.0 MiB (0 %)"},
      {0, 256 * kMiB, 5.0, "packed 0.0 of 256.0 MiB (0 %)"},
      {64 * kMiB, 256 * kMiB, 0.5, "packed 64.0 of 256.0 MiB (25 %)"},
      {64 * kMiB, 256 * kMiB, 2.0, "packed 64.0 of 256.0 MiB (25 %), 32.0 MiB/s, 0:06 left"},
      {kMiB, 601 * kMiB, 10.0, "packed 1.0 of 601.0 MiB (0 %), 0.1 MiB/s, 100:00 left"},
      {256 * kMiB, 256 * kMiB, 4.0, "packed 256.0 of 256.0 MiB (100 %), 64.0 MiB/s, 0:00 left"},
      // Nothing to pack at all is done.
      {0, 0, 0.0, "packed 0.0 of 0.0 MiB (100 %)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.done, c.total, c.seconds), c.text);
  }
}

TEST(SummaryTextTest, SaysSizeShareFilesAndSeconds) {
  EXPECT_EQ(SummaryText("out.exe", 33554432, 64 * kMiB, 9, 2.44),
            "out.exe: 33554432 bytes (32.0 MiB), 9 stored files, 50.0 % of 64.0 MiB input, 2.4 s");
  // An empty input: the share is not a division by zero.
  EXPECT_EQ(SummaryText("o", 1000, 0, 1, 0.0),
            "o: 1000 bytes (0.0 MiB), 1 stored file, 100.0 % of 0.0 MiB input, 0.0 s");
}

}  // namespace
