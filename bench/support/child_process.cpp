/*
 * Starts a program with a merged environment and redirected streams, optionally collects its
 * output as timed lines, and reaps it with its resource usage. The start time is taken just before
 * the spawn, and line times and the total run time are both measured from it. With captured
 * output, call readLines before wait, since a child blocked on a full pipe would never end. The
 * process id doubles as state: it is positive only while there is a child left to signal or reap.
 */
#include "bench/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace corvane::bench {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, bool captureOutput) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  // The given entries replace the benchmark's own of the same name: the C library's getenv takes
  // the first, so an appended entry would not.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  // Inherited entries go first, without those the caller overrides: with A=1 inherited and A=2
  // given, only A=2 is passed on.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string name = nameOf(*variable);
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const std::string& entry) { return nameOf(entry) == name; })) {
      variables.emplace_back(*variable);
    }
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  // The pointers are taken only once the list is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  std::vector<char*> environmentPointers;
  for (const auto& variable : variables) {
    environmentPointers.push_back(const_cast<char*>(variable.c_str()));
  }
  environmentPointers.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the spawned program; the copy that dup2 makes as
  // descriptor 1 does not carry the flag and survives.
  if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  started_ = Clock::now();
  const int result = ::posix_spawn(&pid_, arguments[0], &actions, nullptr, arguments.data(),
                                   environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or readLines would never see the end of the output.
  if (captureOutput) {
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
  }
  // posix_spawn returns the error number itself, so errno is not consulted. The destructor does
  // not run for a constructor that throws, hence the pipe is closed here.
  if (result != 0) {
    if (output_ >= 0) {
      ::close(output_);
    }
    pid_ = -1;
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(result));
  }
}

ChildProcess::~ChildProcess() {
  if (output_ >= 0) {
    ::close(output_);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<TimedLine> ChildProcess::readLines() {
  std::vector<TimedLine> lines;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    // Lines completed by the same read share one time. After "a\nb", "a" is recorded and "b" waits
    // for its line break or the end of output.
    const double at = std::chrono::duration<double>(Clock::now() - started_).count();
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      lines.push_back({at, pending.substr(0, end)});
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) {
    lines.push_back({std::chrono::duration<double>(Clock::now() - started_).count(), pending});
  }
  return lines;
}

ChildEnd ChildProcess::wait() {
  int status = 0;
  rusage usage{};
  while (::wait4(pid_, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("wait4: " + std::string(std::strerror(errno)));
    }
  }
  ChildEnd end;
  end.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  // Once reaped, the id may be reused by the system, so clearing it stops kill and the destructor
  // from signalling a stranger.
  pid_ = -1;
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.peakKibibytes = usage.ru_maxrss;
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  end.processorSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return end;
}

void ChildProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
  }
}

double runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  // Without a pipe, the child cannot stall on output nobody reads.
  ChildProcess child(argv, environment, false);
  const ChildEnd end = child.wait();
  if (end.status != 0) {
    throw std::runtime_error(argv[0] + " ended with status " + std::to_string(end.status));
  }
  return end.seconds;
}

}  // namespace corvane::bench
