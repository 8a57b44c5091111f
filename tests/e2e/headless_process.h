// corvane-headless as a child of the test: its output read as it comes, signals sent to it, its
// exit awaited. It is killed and reaped if the test leaves before it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/process/spawned_program.h"

namespace corvane::testing {

struct HeadlessRun {
  std::vector<std::string> arguments;     // after the program name
  std::filesystem::path temporaryFolder;  // its TMPDIR, where the working directory goes
  std::optional<uid_t> user = {};         // run as this user (and its group), without groups
  // "NAME=value" entries that replace the test's own. The proxy variables are never inherited:
  // only those given here reach the driver.
  std::vector<std::string> environment = {};
};

class HeadlessProcess {
 public:
  explicit HeadlessProcess(const HeadlessRun& run);
  ~HeadlessProcess();
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Waits until a line of standard output satisfies `matches`; false after `timeout` or when the
  // output ended first.
  template <class Predicate>
  bool waitForLine(Predicate matches, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const std::string& line : lines_) {
        if (matches(line)) {
          return true;
        }
      }
      return outputEnded_;
    }) && anyLine(matches);
  }
  bool waitForLine(std::string_view line, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return waitForLine([line](const std::string& candidate) { return candidate == line; }, timeout);
  }

  void signal(int signal);
  // Waits for the exit (at most `timeout`, then kills it) and for the last of its output, and
  // returns the exit status, or 128 plus the signal that ended it.
  int wait(std::chrono::seconds timeout = std::chrono::seconds(120));

  std::vector<std::string> lines() const;
  std::string errorOutput() const;

 private:
  template <class Predicate>
  bool anyLine(Predicate& matches) const {
    for (const std::string& line : lines_) {
      if (matches(line)) {
        return true;
      }
    }
    return false;
  }
  void readOutput(int fd);
  void readErrors(int fd);

  std::optional<SpawnedProgram> program_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string errors_;
  bool outputEnded_ = false;
  bool errorsEnded_ = false;
  std::thread outputReader_;
  std::thread errorReader_;
};

// What a run of corvane-headless left when it ended: its exit status, its lines of standard output
// and its standard error.
struct HeadlessOutcome {
  int status = -1;
  std::vector<std::string> lines;
  std::string errors;
};

// Runs corvane-headless as `run` says and waits for it to end.
HeadlessOutcome runHeadlessToEnd(const HeadlessRun& run);

// The path of the corvane-headless of this build.
std::filesystem::path headlessProgram();

}  // namespace corvane::testing
