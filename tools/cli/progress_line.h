// The build's progress on a terminal: one line, rewritten in place a few
// times a second, and the summary every build ends with.
//
//   ProgressText(done, total, seconds)
//       "packed 12.5 of 256.0 MiB (4 %), 31.2 MiB/s, 0:07 left"; the rate
//       and the time left appear once a second has passed
//   SummaryText(path, outputSize, inputSize, files, seconds)
//       "OUT: 33554432 bytes (32.0 MiB), 9 stored files, 51.3 % of 65.0 MiB
//       input, 2.4 s"
//
// TerminalProgress writes ProgressText to stderr behind a carriage return,
// at most every 250 ms, and Clear() wipes the line before anything else is
// printed. It only exists when stderr is a terminal and --quiet was not
// given.
#ifndef ORVSFX_TOOLS_CLI_PROGRESS_LINE_H
#define ORVSFX_TOOLS_CLI_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/record_writer.h"

std::string ProgressText(uint64_t done, uint64_t total, double seconds);
std::string SummaryText(const std::string& path, uint64_t outputSize, uint64_t inputSize,
                        size_t files, double seconds);

bool StderrIsTerminal();

class TerminalProgress : public BuildProgress {
 public:
  TerminalProgress();
  void Update(uint64_t done, uint64_t total, uint64_t outputSize) override;
  void Clear();

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  size_t width_ = 0;  // of the line on screen
};

#endif  // ORVSFX_TOOLS_CLI_PROGRESS_LINE_H
