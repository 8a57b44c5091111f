// How much a benchmark's peak resident memory grows while the measured work runs.
#pragma once

namespace corvane::bench {

// The peak resident size of this process, in KiB (VmHWM); -1 when the system does not say.
long peakKibibytes();

// Starts a new peak from the current resident size.
void resetPeak();

}  // namespace corvane::bench
