/*
 * Reads this process's peak resident size from procfs and resets it, so that growth can be
 * measured from a chosen moment.
 */
#include "bench/support/peak_memory.h"

#include <fstream>
#include <string>

namespace corvane::bench {

long peakKibibytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      // stol skips the leading blanks and stops at the unit.
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace corvane::bench
