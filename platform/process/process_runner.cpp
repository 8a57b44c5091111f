#include "platform/process/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "foundation/errors.h"
#include "foundation/utf8.h"
#include "platform/files/unique_fd.h"
#include "platform/process/tool_error.h"

namespace corvane::platform {
namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A started child, in a process group of its own, that is always reaped. If the owner leaves
// early (an error while reading its output), the group is killed first so that leaving cannot
// hang.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid)
      : pid_(pid), exitWatch_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      waitBlocking();
    }
  }

  // Readable once the child has exited; empty where the kernel offers no process descriptors,
  // and the caller then looks again at short intervals.
  int exitWatch() const { return exitWatch_.get(); }
  bool reaped() const { return reaped_; }
  // The raw wait status, once reaped.
  int status() const { return status_; }

  // Reaps the child if it has exited; true once it is reaped.
  bool poll() {
    if (reaped_) {
      return true;
    }
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reap(status);
    } else if (got < 0 && errno != EINTR) {
      // Only ECHILD remains possible, when someone else reaped our child: it is gone either way,
      // and what it returned is unknown.
      reap(-1);
    }
    return reaped_;
  }

  // Asks the group to stop, then kills it after `grace`, and reaps the child.
  void stop(std::chrono::milliseconds grace) {
    if (reaped_) {
      return;
    }
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!poll() && std::chrono::steady_clock::now() < deadline) {
      pollfd watch{exitWatch_.get(), POLLIN, 0};
      ::poll(&watch, exitWatch_ ? 1 : 0, 20);
    }
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      waitBlocking();
    }
  }

 private:
  void reap(int status) {
    status_ = status;
    reaped_ = true;
  }
  void waitBlocking() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
    reap(status);
  }

  pid_t pid_;
  UniqueFd exitWatch_;
  bool reaped_ = false;
  int status_ = 0;
};

void checkCall(int result, std::string_view what) {
  if (result != 0) {
    throw LaunchError(result, std::string(what) + ": " + std::strerror(result));
  }
}

bool holdsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// A pipe for one of the tool's streams: our reading end does not block, the writing end goes to
// the tool.
struct StreamPipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

StreamPipe makePipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    const int error = errno;
    throw LaunchError(error, std::string("pipe: ") + std::strerror(error));
  }
  StreamPipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  if (::fcntl(pipe.readEnd.get(), F_SETFL, O_NONBLOCK) != 0) {
    const int error = errno;
    throw LaunchError(error, std::string("fcntl: ") + std::strerror(error));
  }
  return pipe;
}

// What is read of one stream: everything, or only the last toolOutputTailBytes.
class StreamReader {
 public:
  StreamReader(UniqueFd fd, bool keepAll) : fd_(std::move(fd)), keepAll_(keepAll) {}

  bool open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // Reads what is there now, until the pipe is empty or closed.
  void drain(const std::filesystem::path& executable) {
    std::array<char, 64 * 1024> buffer;
    while (fd_) {
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got > 0) {
        bytes_.append(buffer.data(), static_cast<std::size_t>(got));
        if (!keepAll_ && bytes_.size() > 2 * toolOutputTailBytes) {
          bytes_.erase(0, bytes_.size() - toolOutputTailBytes);
        }
      } else if (got == 0) {
        fd_.reset();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else if (errno != EINTR) {
        throw FileSystemError(errno, false, "read the output of", executable);
      }
    }
  }

  const std::string& bytes() const { return bytes_; }
  std::string tail() const {
    return bytes_.size() <= toolOutputTailBytes
               ? bytes_
               : bytes_.substr(bytes_.size() - toolOutputTailBytes);
  }

 private:
  UniqueFd fd_;
  bool keepAll_;
  std::string bytes_;
};

// An event descriptor that becomes readable when the run is cancelled.
class CancellationWatch {
 public:
  explicit CancellationWatch(const std::stop_token& cancellation)
      : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        callback_(cancellation, [this] { signal(); }) {
    if (!event_) {
      const int error = errno;
      throw LaunchError(error, std::string("eventfd: ") + std::strerror(error));
    }
  }
  CancellationWatch(const CancellationWatch&) = delete;
  CancellationWatch& operator=(const CancellationWatch&) = delete;

  int fd() const { return event_.get(); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  void signal() {
    cancelled_.store(true);
    if (event_) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(event_.get(), &one, sizeof one);
    }
  }

  UniqueFd event_;
  std::atomic<bool> cancelled_{false};
  std::stop_callback<std::function<void()>> callback_;  // last: it may fire while constructed
};

}  // namespace

std::string runTool(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments, const ToolRun& run) {
  const std::string& program = executable.native();
  // The tool is found by its absolute path only, never through the working directory; and an
  // argument with a NUL byte would be cut short silently, changing what the tool is asked to do.
  if (!executable.is_absolute() || holdsNul(program)) {
    throw LaunchError(EINVAL, "not an absolute executable path: " + program);
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) {
    if (holdsNul(argument)) {
      throw LaunchError(EINVAL, "an argument of " + program + " holds a NUL byte");
    }
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // Tools run in the C locale with nothing else of ours: no search path, no home, no languages.
  char cLocale[] = "LC_ALL=C";
  char utf8Locale[] = "LC_ALL=C.UTF-8";
  std::vector<char*> environment{run.locale == ToolLocale::utf8 ? utf8Locale : cLocale, nullptr};
  if (run.environment) {
    environment.clear();
    for (const auto& entry : *run.environment) {
      if (holdsNul(entry)) {
        throw LaunchError(EINVAL, "an environment entry for " + program + " holds a NUL byte");
      }
      environment.push_back(const_cast<char*>(entry.c_str()));
    }
    environment.push_back(nullptr);
  }

  StreamPipe output = makePipe();
  StreamPipe errors = makePipe();
  CancellationWatch cancellation(run.cancellation);

  SpawnFileActions actions;
  // dup2 clears close-on-exec on the copies, so only these two reach the tool.
  checkCall(::posix_spawn_file_actions_adddup2(actions.get(), output.writeEnd.get(), STDOUT_FILENO),
            "posix_spawn_file_actions_adddup2");
  checkCall(::posix_spawn_file_actions_adddup2(actions.get(), errors.writeEnd.get(), STDERR_FILENO),
            "posix_spawn_file_actions_adddup2");
  // Descriptors other libraries opened without close-on-exec must not leak into the tool either.
  checkCall(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
            "posix_spawn_file_actions_addclosefrom_np");

  // The tool starts with every signal at its default and none blocked, whatever this process
  // ignores or blocks for its own signal handling, and leads a process group of its own, so that
  // stopping it stops what it started.
  SpawnAttributes attributes;
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  checkCall(::posix_spawnattr_setsigmask(attributes.get(), &noSignals),
            "posix_spawnattr_setsigmask");
  checkCall(::posix_spawnattr_setsigdefault(attributes.get(), &allSignals),
            "posix_spawnattr_setsigdefault");
  checkCall(::posix_spawnattr_setpgroup(attributes.get(), 0), "posix_spawnattr_setpgroup");
  checkCall(
      ::posix_spawnattr_setflags(
          attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
      "posix_spawnattr_setflags");

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environment.data());
  if (spawned != 0) {
    throw LaunchError(spawned, "cannot launch " + program + ": " + std::strerror(spawned));
  }
  ChildProcess child(pid);
  // Our copies of the writing ends must go, or the reads below would never see end of file.
  output.writeEnd.reset();
  errors.writeEnd.reset();
  // Declared after the child, so that on an early exit they are closed before it is reaped.
  StreamReader standardOutput(std::move(output.readEnd), run.captureOutput);
  StreamReader standardError(std::move(errors.readEnd), false);

  using Clock = std::chrono::steady_clock;
  const bool limited = run.timeLimit.count() > 0;
  const Clock::time_point deadline = Clock::now() + run.timeLimit;
  auto failure = [&](ToolError::Ending ending, int value) {
    return ToolError(executable, ending, value, standardError.tail(), standardOutput.tail());
  };

  // Both streams are read while the tool runs: a tool that fills one pipe would otherwise block
  // forever while we wait on the other or on its exit. The run ends when the tool has exited;
  // what it wrote before is in the pipes by then and is read to the last byte there is.
  for (;;) {
    std::array<pollfd, 4> watched{};
    nfds_t count = 0;
    for (const StreamReader* stream : {&standardOutput, &standardError}) {
      if (stream->open()) {
        watched[count++] = {stream->fd(), POLLIN, 0};
      }
    }
    watched[count++] = {cancellation.fd(), POLLIN, 0};
    if (child.exitWatch() >= 0) {
      watched[count++] = {child.exitWatch(), POLLIN, 0};
    }
    int timeout = -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    if (child.exitWatch() < 0) {
      timeout = timeout < 0 ? 20 : std::min(timeout, 20);
    }
    if (::poll(watched.data(), count, timeout) < 0 && errno != EINTR) {
      throw FileSystemError(errno, false, "wait for the output of", executable);
    }
    standardOutput.drain(executable);
    standardError.drain(executable);
    if (cancellation.cancelled()) {
      child.stop(toolStopGrace);
      throw CancellationError();
    }
    if (child.poll()) {
      standardOutput.drain(executable);
      standardError.drain(executable);
      break;
    }
    if (limited && Clock::now() >= deadline) {
      child.stop(toolStopGrace);
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(run.timeLimit);
      throw failure(ToolError::Ending::timedOut, static_cast<int>(seconds.count()));
    }
  }

  const int status = child.status();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return run.captureOutput ? sanitizeUtf8(standardOutput.bytes()) : std::string();
  }
  if (WIFEXITED(status)) {
    throw failure(ToolError::Ending::exited, WEXITSTATUS(status));
  }
  throw failure(ToolError::Ending::signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace corvane::platform
