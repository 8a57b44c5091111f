// A program started as a child of the test that dies with the test, and the wait that reaps it
// (killing it when it outstays its time).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct ProgramLaunch {
  std::vector<std::string> command;  // the program's path first
  // Its whole environment; absent: the test's own.
  std::optional<std::vector<std::string>> environment;
  // Its standard output and error (standard input is /dev/null). A child that cannot take them
  // ends with status 127 before it runs anything.
  int standardOutput = -1;
  int standardError = -1;
  // Sent to the child when the thread that started it ends, so a test killed by its time-out
  // takes its children with it.
  int deathSignal = SIGKILL;
  // Runs as this user and group, without supplementary groups (status 126 when it cannot).
  std::optional<uid_t> user;
  gid_t group = 0;
};

// Forks and execs; everything the child needs is built before fork, so only async-signal-safe
// calls come between fork and exec. Throws std::system_error when fork fails.
pid_t startProgram(const ProgramLaunch& launch);

// Reaps `child`, waiting at most `timeout` before it is killed (SIGKILL); the raw wait status.
int reapWithin(pid_t child, std::chrono::milliseconds timeout);

}  // namespace corvane::testing
