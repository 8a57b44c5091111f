/*
 * Starts a program with fork and execve and follows it until it is reaped. The constructor builds
 * environment, arguments and output path before forking, so the child has only system calls left
 * to make. poll() reaps without blocking and keeps the result in status_; once that is set, the
 * pid is neither waited for nor signalled again.
 */
#include "tests/app/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::testing {
namespace {

int statusOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> command, const Environment& environment,
                           const std::filesystem::path& output, std::vector<int> keepDescriptors) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // Splits at the first '=': "A=b=c" gives A with the value "b=c".
    merged[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> variables;
  for (const auto& [name, value] : merged) {
    variables.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  // Pointers are taken only once `variables` is complete, as its growth could move the strings.
  for (auto& text : variables) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& text : command) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  const std::string outputPath = output.string();

  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // A failed setup or execve shows up as exit status 127, not as an exception in the parent.
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      ::_exit(127);
    }
    // Clearing FD_CLOEXEC keeps these descriptors open across execve, under the same numbers.
    for (const int fd : keepDescriptors) {
      ::fcntl(fd, F_SETFD, 0);
    }
    ::setpgid(0, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  stop();
}

std::optional<int> ChildProcess::poll() {
  if (!status_ && pid_ > 0) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = statusOf(raw);
    }
  }
  return status_;
}

std::optional<int> ChildProcess::wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls before looking at the clock, so even a zero timeout checks once.
  while (!poll() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void ChildProcess::stop() {
  if (pid_ > 0 && !poll()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_) {
      status_ = statusOf(raw);
    }
  }
}

int runToEnd(const std::vector<std::string>& command, const std::filesystem::path& output,
             const ChildProcess::Environment& environment) {
  ChildProcess child(command, environment, output);
  // After 120 seconds the result is -1, and the destructor kills the child.
  return child.wait(std::chrono::seconds(120)).value_or(-1);
}

}  // namespace corvane::testing
