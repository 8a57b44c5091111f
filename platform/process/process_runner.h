// Runs a system tool by absolute path to completion in the C locale (or C.UTF-8 when asked),
// without a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace corvane::platform {

// The locale a tool runs in: C, or C with UTF-8 characters for a tool that must read and write
// names as UTF-8 (an archiver marking non-ASCII names as UTF-8, as it does only in such a locale).
enum class ToolLocale { c, utf8 };

struct ToolRun {
  // Return the tool's whole standard output; otherwise only its last bytes are kept, for the
  // error of a tool that failed.
  bool captureOutput = false;
  // The longest the tool may run; zero for no limit. A tool still running then is stopped and
  // the run fails with ToolError `timedOut`.
  std::chrono::milliseconds timeLimit{0};
  // Stops a running tool; the run then fails with CancellationError.
  std::stop_token cancellation;
  ToolLocale locale = ToolLocale::c;
  // The tool's whole environment ("NAME=value" entries) in place of the locale alone, for the
  // one helper that must see the user's desktop session; every other tool gets only the locale.
  std::optional<std::vector<std::string>> environment;
};

// How long a tool asked to stop (SIGTERM to its process group) has before it is killed (SIGKILL).
inline constexpr std::chrono::milliseconds toolStopGrace = std::chrono::seconds(2);

// Returns the tool's standard output (decoded as UTF-8, invalid sequences replaced by U+FFFD)
// when `run.captureOutput` is true, empty text otherwise. Standard output and standard error are
// read through pipes at the same time, so neither can fill up and stall the tool; of standard
// error, and of uncaptured standard output, only the last 4 KiB are kept.
//
// Throws LaunchError with the errno when the tool cannot be started (EINVAL for a relative path
// or an argument holding a NUL byte); ToolError, holding the tails of both streams, when it exits
// with another status than 0, is ended by a signal, or runs past its time limit; and
// CancellationError when `run.cancellation` stops it. A tool that is stopped gets SIGTERM, then
// SIGKILL after toolStopGrace; it runs in a process group of its own, so both reach the programs
// it started too. Blocks until the tool has exited and has been reaped.
std::string runTool(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments, const ToolRun& run);

// The same with no time limit and no cancellation.
inline std::string runTool(const std::filesystem::path& executable,
                           const std::vector<std::string>& arguments, bool captureOutput,
                           ToolLocale locale = ToolLocale::c) {
  ToolRun run;
  run.captureOutput = captureOutput;
  run.locale = locale;
  return runTool(executable, arguments, run);
}

}  // namespace corvane::platform
