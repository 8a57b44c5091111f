/*
 * Turns installer progress and outcomes into lines of text and writes them to one stream.
 * progressLine() and resultLine() only build strings, while ProgressLines guards the stream and
 * the number of the open attempt with one mutex. A progress value is written only while its
 * attempt number equals the open one, so beginAttempt() has to come before the first value.
 */
#include "tools/headless/progress_lines.h"

#include <array>

#include "foundation/error_dispatch.h"
#include "foundation/errors.h"
#include "foundation/failure.h"

namespace corvane::headless {

std::string progressLine(const InstallerProgress& progress) {
  switch (progress.phase) {
    case InstallerProgress::Phase::checking:
      return "checking";
    case InstallerProgress::Phase::verifying:
      return "verifying";
    case InstallerProgress::Phase::installing:
      return "installing";
    case InstallerProgress::Phase::downloading:
      break;
  }
  std::string line = "downloading";
  // The speed is nested here so that the second field, when there is one, is the percent and never
  // a speed.
  if (progress.percent) {
    line += " " + std::to_string(*progress.percent);
    if (progress.bytesPerSecond) {
      std::array<char, 64> speed{};
      std::snprintf(speed.data(), speed.size(), " %.1f", *progress.bytesPerSecond);
      line += speed.data();
    }
  }
  return line;
}

std::string resultLine(const std::exception_ptr& error) {
  if (!error) {
    return "result ok";
  }
  return dispatchError(
      error,
      [](const InstallerFailureError& failure) { return "result " + std::string(failure.key()); },
      [&] {
        // One line per result, whatever the description holds.
        std::string description = describeError(error);
        for (char& c : description) {
          if (c == '\n' || c == '\r') {
            c = ' ';
          }
        }
        return "result failed " + description;
      });
}

void ProgressLines::beginAttempt(int attempt) {
  std::lock_guard lock(mutex_);
  openAttempt_ = attempt;
}

void ProgressLines::progress(int attempt, const InstallerProgress& progress) {
  std::lock_guard lock(mutex_);
  if (attempt == openAttempt_) {
    write(progressLine(progress));
  }
}

void ProgressLines::endAttempt(int attempt, const std::string& resultLine) {
  std::lock_guard lock(mutex_);
  // A late end of an earlier attempt must not close a newer one: with 2 open, ending 1 leaves
  // openAttempt_ at 2, yet the result line of 1 is still written.
  if (attempt == openAttempt_) {
    openAttempt_ = 0;
  }
  write(resultLine);
}

void ProgressLines::write(const std::string& line) {
  // A reader that went away is no reason to stop an installation: write errors are ignored.
  std::fputs((line + "\n").c_str(), out_);
  std::fflush(out_);
}

}  // namespace corvane::headless
