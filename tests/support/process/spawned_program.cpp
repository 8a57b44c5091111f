/*
 * Starts a program with fork and execve, then watches and reaps it. The constructor prepares
 * arguments, environment and descriptors before the fork, which leaves the child with system calls
 * only. Afterwards the methods share status_: once it is set the process has been reaped, and its
 * id must be neither waited for nor signalled again.
 */
#include "tests/support/process/spawned_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/files/unique_fd.h"

extern char** environ;

namespace corvane::testing {
namespace {

// The pointers borrow the strings' buffers, so `texts` must outlive them unchanged. execve needs
// the null at the end.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// "TMPDIR=/tmp" gives "TMPDIR"; an entry without '=' is returned whole.
std::string nameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// Follows the shell's convention: exit code 3 gives 3, and death by signal 9 gives 128 + 9 = 137.
int statusOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Close-on-exec keeps these descriptors out of the started program, which sees only the copies
// dup2 makes.
platform::UniqueFd openForChild(const char* path, int flags) {
  platform::UniqueFd descriptor(::open(path, flags | O_CLOEXEC, 0600));
  if (!descriptor) {
    throw std::system_error(errno, std::generic_category(), std::string("open ") + path);
  }
  return descriptor;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& removed) {
  // Entries of `set` go in first and unfiltered; `removed` only holds back inherited ones, so a
  // name in both lists keeps its set value.
  std::vector<std::string> environment = set;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = nameOf(*entry);
    const auto sameName = [&](const std::string& other) { return nameOf(other) == name; };
    if (std::none_of(set.begin(), set.end(), sameName) &&
        std::find(removed.begin(), removed.end(), name) == removed.end()) {
      environment.emplace_back(*entry);
    }
  }
  return environment;
}

SpawnedProgram::SpawnedProgram(const ProgramLaunch& launch)
    : ownProcessGroup_(launch.ownProcessGroup) {
  std::vector<std::string> command = launch.command;
  const std::vector<char*> argv = pointersTo(command);
  std::vector<std::string> environment = launch.environment.value_or(std::vector<std::string>{});
  const std::vector<char*> ownEnvironment = pointersTo(environment);
  // No environment given means the parent's own; a given but empty one starts the program with no
  // variables.
  char* const* envp = launch.environment ? ownEnvironment.data() : environ;
  const platform::UniqueFd devNull = openForChild("/dev/null", O_RDWR);
  platform::UniqueFd outputFile;
  if (launch.outputFile) {
    outputFile = openForChild(launch.outputFile->c_str(), O_WRONLY | O_CREAT | O_APPEND);
  }
  // The output file wins over a passed descriptor, and a negative descriptor means /dev/null.
  const int output = outputFile                   ? outputFile.get()
                     : launch.standardOutput >= 0 ? launch.standardOutput
                                                  : devNull.get();
  const int errors = outputFile                  ? outputFile.get()
                     : launch.standardError >= 0 ? launch.standardError
                                                 : devNull.get();
  // Taken before the fork, so the child can tell whether its parent is still the same.
  const pid_t parent = ::getpid();
  // The signal mask survives execve, so the child installs this empty one lest the program start
  // with signals blocked.
  sigset_t none;
  sigemptyset(&none);

  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, launch.deathSignal);
    // A parent that died before the prctl call would trigger no death signal, so the child checks
    // and leaves by itself.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(devNull.get(), 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0) {
      ::_exit(127);
    }
    // Clears close-on-exec, so these stay open in the program under the same numbers.
    for (const int descriptor : launch.inheritedDescriptors) {
      ::fcntl(descriptor, F_SETFD, 0);
    }
    if (launch.ownProcessGroup) {
      ::setpgid(0, 0);
    }
    // Groups go before the user, while the right to change them remains. Exit code 126 sets this
    // failure apart from the 127 of the others.
    if (launch.user && (::setgroups(0, nullptr) != 0 ||
                        ::setresgid(launch.group, launch.group, launch.group) != 0 ||
                        ::setresuid(*launch.user, *launch.user, *launch.user) != 0)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  if (launch.ownProcessGroup) {
    // Also from this side, so that a stop right after the start reaches the group.
    ::setpgid(pid_, pid_);
  }
}

SpawnedProgram::~SpawnedProgram() {
  stop();
}

std::optional<int> SpawnedProgram::poll() {
  if (!status_) {
    int raw = 0;
    // Gives 0 while the program still runs. The result is stored because a process can be reaped
    // only once.
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = statusOf(raw);
    }
  }
  return status_;
}

std::optional<int> SpawnedProgram::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls before looking at the clock, so even a zero timeout notices a program that has already
  // ended.
  while (!poll() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

int SpawnedProgram::finish(std::chrono::milliseconds timeout) {
  if (wait(timeout)) {
    return *status_;
  }
  // The negative id addresses the whole group, reaching children of the program that stayed in it.
  if (ownProcessGroup_) {
    ::kill(-pid_, SIGKILL);
  }
  ::kill(pid_, SIGKILL);
  int raw = 0;
  // Can block without a limit of its own, since SIGKILL cannot be caught or ignored.
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = statusOf(raw);
  return *status_;
}

void SpawnedProgram::signal(int signal) {
  // Polling first avoids signalling a reaped id, which the system may have given to another
  // process.
  if (!poll()) {
    ::kill(pid_, signal);
  }
}

}  // namespace corvane::testing
