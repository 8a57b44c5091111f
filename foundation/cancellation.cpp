#include "foundation/cancellation.h"

#include <condition_variable>
#include <mutex>

#include "foundation/errors.h"

namespace corvane {

void checkCancellation(const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) {
    throw CancellationError();
  }
}

void cancellableSleep(std::chrono::steady_clock::duration duration,
                      const std::stop_token& cancellation) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // Nothing notifies `wake`: the wait ends at the deadline or as soon as a stop is requested.
  wake.wait_until(lock, cancellation, deadline, [] { return false; });
  checkCancellation(cancellation);
}

}  // namespace corvane
