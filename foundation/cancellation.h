// Cooperative cancellation: a std::stop_token passed explicitly through the pipeline.
#pragma once

#include <chrono>
#include <stop_token>

namespace corvane {

// Throws CancellationError when cancellation has been requested.
void checkCancellation(const std::stop_token& cancellation);

// Sleeps for `duration` on the steady clock; a cancellation ends the sleep at once with
// CancellationError.
void cancellableSleep(std::chrono::steady_clock::duration duration,
                      const std::stop_token& cancellation);

}  // namespace corvane
