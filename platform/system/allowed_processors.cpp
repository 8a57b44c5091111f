/*
 * Counts the calling thread's affinity mask; if that fails, takes the standard library's figure,
 * where 0 means unknown and becomes 1.
 */
#include "platform/system/allowed_processors.h"

#include <sched.h>

#include <thread>

namespace corvane::platform {

std::size_t allowedProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

}  // namespace corvane::platform
