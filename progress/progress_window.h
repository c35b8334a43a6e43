// The progress window: a caption-less window with a looping animation above a
// progress bar, run on a UI thread of its own so it keeps moving while the
// main thread verifies and extracts.
//
//   RegisterProgressClass(inst)     registers AniProgressClass (keeps inst)
//   RegisterProgressBarClass(inst)  registers ProgressBarClass; true when it exists
//   ProgressStart()                 starts the UI thread and opens the named
//                                   event "orvSetupIsForeground"; returns 0 at once
//   ProgressStop()                  destroys the window, ends the UI thread
//                                   (terminated only after 3000 ms); safe from
//                                   any thread and when nothing was started
//   ProgressSetRange(total)         the bar leaves marquee mode, shows 0 of total
//   ProgressStep(amount)            advances the bar
//
// Failures are never reported: without a window the run simply goes on.
// ProgressSink() adapts the window to the extraction's CProgressSink.
#ifndef ORVSFX_PROGRESS_PROGRESS_WINDOW_H
#define ORVSFX_PROGRESS_PROGRESS_WINDOW_H

#include <windows.h>

#include <cstdint>

#include "archive/progress_sink.h"

void RegisterProgressClass(HINSTANCE instance);
bool RegisterProgressBarClass(HINSTANCE instance);
int ProgressStart();
void ProgressStop();
void ProgressSetRange(int32_t total);
void ProgressStep(int32_t amount);

CProgressSink& ProgressSink();

#endif  // ORVSFX_PROGRESS_PROGRESS_WINDOW_H
