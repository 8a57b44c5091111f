/*
 * Repeats a check until it holds or a steady-clock deadline passes.
 */
#include "tests/support/polling/eventually.h"

#include <chrono>
#include <thread>

namespace corvane::testing {

bool eventually(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    // Comes after the condition, which is therefore tested at least once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace corvane::testing
