#include "tools/cli/progress_line.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::string Format(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string Mib(uint64_t bytes) {
  return Format("%.1f", static_cast<double>(bytes) / (1 << 20));
}

}  // namespace

std::string ProgressText(uint64_t done, uint64_t total, double seconds) {
  const double share = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  std::string text =
      "packed " + Mib(done) + " of " + Mib(total) + " MiB (" + Format("%.0f", share * 100) + " %)";
  if (seconds >= 1.0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    const double left = static_cast<double>(total - done) / rate;
    const long whole = static_cast<long>(left + 0.5);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%ld:%02ld", whole / 60, whole % 60);
    text += ", " + Format("%.1f", rate / (1 << 20)) + " MiB/s, " + clock + " left";
  }
  return text;
}

std::string SummaryText(const std::string& path, uint64_t outputSize, uint64_t inputSize,
                        size_t files, double seconds) {
  const double share =
      inputSize ? 100.0 * static_cast<double>(outputSize) / static_cast<double>(inputSize) : 100.0;
  return path + ": " + std::to_string(outputSize) + " bytes (" + Mib(outputSize) + " MiB), " +
         std::to_string(files) + (files == 1 ? " stored file, " : " stored files, ") +
         Format("%.1f", share) + " % of " + Mib(inputSize) + " MiB input, " +
         Format("%.1f", seconds) + " s";
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

TerminalProgress::TerminalProgress() : start_(std::chrono::steady_clock::now()) {}

void TerminalProgress::Update(uint64_t done, uint64_t total, uint64_t) {
  const auto now = std::chrono::steady_clock::now();
  if (width_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const std::string text =
      ProgressText(done, total, std::chrono::duration<double>(now - start_).count());
  // Pad over what a longer line before left on screen.
  std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), text.c_str());
  std::fflush(stderr);
  if (text.size() > width_) width_ = text.size();
}

void TerminalProgress::Clear() {
  if (!width_) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
  width_ = 0;
}
