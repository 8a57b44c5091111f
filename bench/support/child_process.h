// A program the benchmark runs beside its own code: started with posix_spawn, its standard output
// read line by line with the time each line arrived, and its end with the resources it used.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::bench {

using Clock = std::chrono::steady_clock;

struct TimedLine {
  double seconds;  // since the process was started
  std::string text;
};

struct ChildEnd {
  int status = -1;         // the exit status, or -1 when a signal ended it
  double seconds = 0;      // from the start to the end
  long peakKibibytes = 0;  // the process's own peak resident size (ru_maxrss)
  // The processor time it used (user and system), its waited-for children's included.
  double processorSeconds = 0;
};

class ChildProcess {
 public:
  // Runs `argv[0]` (an absolute path) with `argv`, the benchmark's environment with
  // `environment` ("NAME=value") added or replacing, standard input from /dev/null and standard
  // error kept. Standard output goes to a pipe when `captureOutput`, else to /dev/null. Throws
  // std::runtime_error.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               bool captureOutput);
  // A process still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  // Reads the captured output to its end.
  std::vector<TimedLine> readLines();
  // Waits for the end.
  ChildEnd wait();
  void kill();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  Clock::time_point started_;
};

// Runs the program to its end with output discarded; throws when it does not exit with 0.
// Returns its seconds.
double runToEnd(const std::vector<std::string>& argv,
                const std::vector<std::string>& environment = {});

}  // namespace corvane::bench
