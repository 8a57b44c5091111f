// The peak resident memory of a process and every process below it, summed: sampled on a thread
// of its own every few milliseconds from /proc, so that a tool the process runs counts together
// with the process that waits for it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace corvane::bench {

class TreeMemorySampler {
 public:
  explicit TreeMemorySampler(pid_t root);
  // Stops sampling.
  ~TreeMemorySampler();
  TreeMemorySampler(const TreeMemorySampler&) = delete;
  TreeMemorySampler& operator=(const TreeMemorySampler&) = delete;

  // The largest sum seen so far, in KiB.
  long peakKibibytes() const { return peak_.load(); }
  void stop();

 private:
  void sample();

  pid_t root_;
  std::atomic<long> peak_{0};
  std::atomic<bool> stopping_{false};
  std::thread sampler_;  // last: started once the rest is ready
};

}  // namespace corvane::bench
