// The driver's output: one line per progress value and one result line per attempt, written whole
// and flushed, from any thread.
#pragma once

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "foundation/progress.h"

namespace corvane::headless {

// "checking", "downloading", "downloading 42", "downloading 42 3500000.0", "verifying",
// "installing". A speed without a percent is not shown, as in the window.
std::string progressLine(const InstallerProgress& progress);
// "result ok"; "result KEY" for an installer failure; "result failed DESCRIPTION" for any other
// error, since the window shows those as "failed".
std::string resultLine(const std::exception_ptr& error);

class ProgressLines {
 public:
  explicit ProgressLines(std::FILE* out) : out_(out) {}

  // Opens attempt `attempt`: from now on its progress values are written.
  void beginAttempt(int attempt);
  // From any thread. Values of an attempt that has ended are dropped, as the window drops them.
  void progress(int attempt, const InstallerProgress& progress);
  // Writes the attempt's result line (resultLine()) and closes it.
  void endAttempt(int attempt, const std::string& resultLine);

 private:
  void write(const std::string& line);  // with mutex_ held

  std::mutex mutex_;
  std::FILE* out_;
  int openAttempt_ = 0;
};

}  // namespace corvane::headless
