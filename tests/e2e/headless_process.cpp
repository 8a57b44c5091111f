/*
 * Runs the headless program as a child with its standard output and error on two pipes, each
 * drained by its own thread so that the child cannot stall on a full pipe while the test is busy.
 * The threads store what they read under `mutex_` and announce it through `changed_`, which is
 * what the waiting methods sleep on. Call `wait` before `lines` or `errorOutput` when the complete
 * output is needed; earlier calls return what has arrived so far.
 */
#include "tests/e2e/headless_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/files/unique_fd.h"
#include "tests/support/process/spawned_program.h"

namespace corvane::testing {
namespace {

using platform::UniqueFd;

// Returns the read end first, then the write end. Close-on-exec keeps stray copies out of started
// programs, where an open write end would stop a reader from ever seeing the end.
std::array<UniqueFd, 2> makePipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::filesystem::path headlessProgram() {
  return CORVANE_HEADLESS_PROGRAM;
}

HeadlessProcess::HeadlessProcess(const HeadlessRun& run) {
  ProgramLaunch launch;
  launch.command = {headlessProgram().string()};
  launch.command.insert(launch.command.end(), run.arguments.begin(), run.arguments.end());
  // The proxy variables reach the driver only when the run names them.
  std::vector<std::string> set = run.environment;
  set.push_back("TMPDIR=" + run.temporaryFolder.string());
  launch.environment = environmentWith(set, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                             "no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY"});
  if (run.user) {
    const passwd* entry = ::getpwuid(*run.user);
    launch.user = run.user;
    // A user without a passwd entry gets a group of the same number: user 1234 runs with group
    // 1234.
    launch.group = entry ? entry->pw_gid : *run.user;
  }
  auto output = makePipe();
  auto errors = makePipe();
  launch.standardOutput = output[1].get();
  launch.standardError = errors[1].get();
  program_.emplace(launch);
  // The parent's write ends must go, or the reads would never report the end and the joins in the
  // destructor would hang.
  output[1].reset();
  errors[1].reset();
  outputReader_ = std::thread([this, fd = output[0].release()] { readOutput(fd); });
  errorReader_ = std::thread([this, fd = errors[0].release()] { readErrors(fd); });
}

HeadlessProcess::~HeadlessProcess() {
  // Stopping comes first, since the joins would otherwise last as long as the child does.
  program_->stop();
  // The pipes end when the child has gone (and with it any copy a grandchild did not close).
  outputReader_.join();
  errorReader_.join();
}

namespace {

// Reads `fd` to its end, handing each chunk to `take`; owns and closes the descriptor.
void readUntilEnd(int fd, const std::function<void(std::string_view)>& take) {
  UniqueFd owned(fd);
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // A read error counts as the end too, so the ended flags are still set and waiters wake.
    if (count <= 0) {
      return;
    }
    take(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
}

}  // namespace

void HeadlessProcess::readOutput(int fd) {
  readUntilEnd(fd, [this](std::string_view chunk) {
    std::lock_guard lock(mutex_);
    partial_.append(chunk);
    // Chunks need not match lines: "ab\ncd" followed by "e\n" yields "ab", then "cde". Text after
    // the last newline stays in `partial_` and is not reported as a line.
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    changed_.notify_all();
  });
  std::lock_guard lock(mutex_);
  outputEnded_ = true;
  changed_.notify_all();
}

void HeadlessProcess::readErrors(int fd) {
  // No notification per chunk, as the waiters look only at lines and the ended flags.
  readUntilEnd(fd, [this](std::string_view chunk) {
    std::lock_guard lock(mutex_);
    errors_.append(chunk);
  });
  std::lock_guard lock(mutex_);
  errorsEnded_ = true;
  changed_.notify_all();
}

void HeadlessProcess::signal(int signal) {
  program_->signal(signal);
}

int HeadlessProcess::wait(std::chrono::seconds timeout) {
  const int status = program_->finish(timeout);
  // The child has gone, but the readers may not have taken its last lines from the pipes yet.
  std::unique_lock lock(mutex_);
  // Bounded, because a grandchild may still hold a pipe open; the status is returned even if this
  // times out.
  changed_.wait_for(lock, std::chrono::seconds(10),
                    [this] { return outputEnded_ && errorsEnded_; });
  return status;
}

std::vector<std::string> HeadlessProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string HeadlessProcess::errorOutput() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

HeadlessOutcome runHeadlessToEnd(const HeadlessRun& run) {
  HeadlessProcess process(run);
  HeadlessOutcome outcome;
  outcome.status = process.wait();
  outcome.lines = process.lines();
  outcome.errors = process.errorOutput();
  return outcome;
}

}  // namespace corvane::testing
