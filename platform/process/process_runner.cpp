#include "platform/process/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

// A started child that is always reaped. Waiting normally is wait(); if the owner leaves early
// (an error while reading its output), the child is killed first so that leaving cannot hang.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  // The raw wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        // Only ECHILD remains possible, when someone else reaped our child: it is gone either way,
        // and what it returned is unknown.
        status = -1;
        break;
      }
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

void checkCall(int result, std::string_view what) {
  if (result != 0) {
    throw LaunchError(result, std::string(what) + ": " + std::strerror(result));
  }
}

bool holdsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::string readToEnd(int fd, const std::filesystem::path& executable) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throw FileSystemError(errno, false, "read the output of", executable);
    }
  }
}

}  // namespace

std::string runTool(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments, bool captureOutput,
                    ToolLocale locale) {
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
  std::array<char*, 2> environment{locale == ToolLocale::utf8 ? utf8Locale : cLocale, nullptr};

  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (captureOutput) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
      const int error = errno;
      throw LaunchError(error, std::string("pipe: ") + std::strerror(error));
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
  }

  SpawnFileActions actions;
  if (captureOutput) {
    // dup2 clears close-on-exec on the copy, so only standard output reaches the tool.
    checkCall(::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO),
              "posix_spawn_file_actions_adddup2");
  } else {
    checkCall(
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
        "posix_spawn_file_actions_addopen");
  }
  checkCall(
      ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0),
      "posix_spawn_file_actions_addopen");
  // Descriptors other libraries opened without close-on-exec must not leak into the tool either.
  checkCall(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
            "posix_spawn_file_actions_addclosefrom_np");

  // The tool starts with every signal at its default and none blocked, whatever this process
  // ignores or blocks for its own signal handling.
  SpawnAttributes attributes;
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  checkCall(::posix_spawnattr_setsigmask(attributes.get(), &noSignals),
            "posix_spawnattr_setsigmask");
  checkCall(::posix_spawnattr_setsigdefault(attributes.get(), &allSignals),
            "posix_spawnattr_setsigdefault");
  checkCall(
      ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
      "posix_spawnattr_setflags");

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environment.data());
  if (spawned != 0) {
    throw LaunchError(spawned, "cannot launch " + program + ": " + std::strerror(spawned));
  }
  ChildProcess child(pid);
  // Our copy of the writing end must go, or the read below would never see end of file.
  writeEnd.reset();
  // Declared after the child, so that on an early exit it is closed before the child is reaped.
  const UniqueFd output = std::move(readEnd);

  // Read everything before waiting: a tool that writes more than the pipe holds would otherwise
  // block forever on a full pipe while we wait for it to exit.
  std::string bytes = captureOutput ? readToEnd(output.get(), executable) : std::string();
  const int status = child.wait();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return sanitizeUtf8(bytes);
  }
  if (WIFEXITED(status)) {
    throw ToolError(executable, ToolError::Ending::exited, WEXITSTATUS(status));
  }
  throw ToolError(executable, ToolError::Ending::signalled,
                  WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace corvane::platform
