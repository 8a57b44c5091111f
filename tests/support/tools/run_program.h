// Runs one of the project's command-line programs for a test and collects what it says.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct ProgramRun {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output
  std::string error;   // standard error
};

// Runs `program` with `arguments` (no shell), standard input from /dev/null, in `environment`
// (whole; absent: this process's), and waits for it.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::optional<std::vector<std::string>>& environment = std::nullopt);

}  // namespace corvane::testing
