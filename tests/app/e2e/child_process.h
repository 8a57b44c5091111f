// A program the end-to-end test starts: standard input from /dev/null, its output into a file,
// the test's environment with some variables set. Killed and reaped if the test leaves first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

class ChildProcess {
 public:
  // Variables mapped to nothing are removed from the environment.
  using Environment = std::map<std::string, std::optional<std::string>>;

  ChildProcess(std::vector<std::string> command, const Environment& environment,
               const std::filesystem::path& output, std::vector<int> keepDescriptors = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal for a signal) once it has ended; nothing while it runs.
  std::optional<int> poll();
  // Waits at most `timeout`; nothing when it still runs then.
  std::optional<int> wait(std::chrono::seconds timeout);
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end; its exit status.
int runToEnd(const std::vector<std::string>& command, const std::filesystem::path& output,
             const ChildProcess::Environment& environment = {});

}  // namespace corvane::testing
