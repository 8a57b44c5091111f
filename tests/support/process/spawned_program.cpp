#include "tests/support/process/spawned_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvane::testing {
namespace {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

pid_t startProgram(const ProgramLaunch& launch) {
  std::vector<std::string> command = launch.command;
  const std::vector<char*> argv = pointersTo(command);
  std::vector<std::string> environment = launch.environment.value_or(std::vector<std::string>{});
  const std::vector<char*> ownEnvironment = pointersTo(environment);
  char* const* envp = launch.environment ? ownEnvironment.data() : environ;
  const pid_t parent = ::getpid();
  sigset_t none;
  sigemptyset(&none);

  const pid_t child = ::fork();
  if (child < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, launch.deathSignal);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(launch.standardOutput, 1) < 0 ||
        ::dup2(launch.standardError, 2) < 0) {
      ::_exit(127);
    }
    if (launch.user && (::setgroups(0, nullptr) != 0 ||
                        ::setresgid(launch.group, launch.group, launch.group) != 0 ||
                        ::setresuid(*launch.user, *launch.user, *launch.user) != 0)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  return child;
}

int reapWithin(pid_t child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

}  // namespace corvane::testing
