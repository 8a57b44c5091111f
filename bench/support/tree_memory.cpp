/*
 * Samples the memory of a process tree on a background thread until stop. Each round walks from
 * the root through the children listed in /proc, adds up their resident sizes and raises the peak
 * if the sum is larger. The peak and the stop flag are atomics, so callers can read the peak while
 * sampling goes on.
 */
#include "bench/support/tree_memory.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::bench {
namespace {

constexpr auto interval = std::chrono::milliseconds(2);

long residentKibibytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  // A process may end between being listed and being read; it then adds nothing.
  return 0;  // gone, or a zombie
}

// Children are listed per thread of the parent.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) {
    return children;
  }
  while (const dirent* entry = ::readdir(folder)) {
    // Skips the "." and ".." entries; the others are thread ids.
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream list(tasks + "/" + entry->d_name + "/children");
    pid_t child = 0;
    while (list >> child) {
      children.push_back(child);
    }
  }
  ::closedir(folder);
  return children;
}

}  // namespace

TreeMemorySampler::TreeMemorySampler(pid_t root)
    : root_(root), sampler_([this] {
        while (!stopping_.load()) {
          sample();
          std::this_thread::sleep_for(interval);
        }
      }) {}

TreeMemorySampler::~TreeMemorySampler() {
  stop();
}

void TreeMemorySampler::stop() {
  stopping_.store(true);
  // The check lets the destructor call this again after an explicit stop.
  if (sampler_.joinable()) {
    sampler_.join();
  }
}

void TreeMemorySampler::sample() {
  long total = 0;
  // Processes still to be visited; the order does not affect the sum.
  std::vector<pid_t> pending{root_};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    total += residentKibibytes(pid);
    for (const pid_t child : childrenOf(pid)) {
      pending.push_back(child);
    }
  }
  long seen = peak_.load();
  // A failed exchange loads the current peak into seen, so the loop ends once the peak is at least
  // total.
  while (total > seen && !peak_.compare_exchange_weak(seen, total)) {
  }
}

}  // namespace corvane::bench
