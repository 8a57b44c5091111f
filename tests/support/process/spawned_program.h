// A program started as a child of the test that dies with the test: the one way tests start
// programs. The owner waits for it, signals it, or lets the destructor kill and reap it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct ProgramLaunch {
  std::vector<std::string> command;  // the program's path first
  // Its whole environment; absent: the test's own.
  std::optional<std::vector<std::string>> environment;
  // Its standard output and error (standard input is /dev/null); -1 is /dev/null. A child that
  // cannot take them ends with status 127 before it runs anything.
  int standardOutput = -1;
  int standardError = -1;
  // When set, standard output and error both append to this file instead.
  std::optional<std::filesystem::path> outputFile;
  // Descriptors the program keeps although they are close-on-exec in the test.
  std::vector<int> inheritedDescriptors;
  // Sent to the child when the thread that started it ends, so a test killed by its time-out
  // takes its children with it.
  int deathSignal = SIGKILL;
  // Leads a process group of its own, so that stopping it also stops what it started.
  bool ownProcessGroup = false;
  // Runs as this user and group, without supplementary groups (status 126 when it cannot).
  std::optional<uid_t> user;
  gid_t group = 0;
};

// The test's own environment with `name=value` entries set (added or replaced) and the names in
// `removed` left out.
std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& removed = {});

class SpawnedProgram {
 public:
  // Forks and execs; everything the child needs is built before fork, so only async-signal-safe
  // calls come between fork and exec. Throws std::system_error when fork or the output file fails.
  explicit SpawnedProgram(const ProgramLaunch& launch);
  // Kills it (and its group, when it has one) unless it has ended, and reaps it.
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or 128 + the signal that ended it, once it has ended; nothing while it runs.
  std::optional<int> poll();
  // Waits at most `timeout`; nothing when it still runs then.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Waits at most `timeout`, then kills it; the status either way.
  int finish(std::chrono::milliseconds timeout);
  // Sends `signal` unless it has ended.
  void signal(int signal);
  // Kills it at once and reaps it; its status.
  int stop() { return finish(std::chrono::milliseconds(0)); }

 private:
  pid_t pid_ = -1;
  bool ownProcessGroup_ = false;
  std::optional<int> status_;
};

}  // namespace corvane::testing
