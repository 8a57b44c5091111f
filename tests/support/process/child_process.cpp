/*
 * Runs a test's body in a forked child and brings its text back through a pipe. The child marks
 * its message with a first byte, and the parent reads to the end of the pipe before reaping it.
 * The two specialised runners differ only in the prepare step they pass to runInChild.
 */
#include "tests/support/process/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/files/unique_fd.h"

namespace corvane::testing {
namespace {

using platform::UniqueFd;

// The first byte tells a prepared child ('R', then the result) from one that was not ('P').
void writeAll(int fd, const std::string& text) {
  // A write may take fewer bytes than asked, so the rest is sent in further rounds; an interrupted
  // one is repeated.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

// Returns at end of file, which comes only once every write end of the pipe is closed, or at a
// read error with what was read so far.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

ChildOutcome runInChild(const std::function<std::string()>& prepare,
                        const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return {std::nullopt, std::string("pipe: ") + std::strerror(errno)};
  }
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    return {std::nullopt, std::string("fork: ") + std::strerror(errno)};
  }
  if (child == 0) {
    readEnd.reset();
    std::string message;
    // No exception may pass this block: the child is a copy of the test process and would unwind
    // into the test runner.
    try {
      const std::string notReady = prepare();
      // A body returning "ok" travels as "Rok", and an empty one as "R", so an empty message can
      // only mean that nothing was sent.
      message = notReady.empty() ? "R" + body() : "P" + notReady;
    } catch (const std::exception& error) {
      message = std::string("R") + "exception: " + error.what();
    } catch (...) {
      message = "Rexception";
    }
    writeAll(writeEnd.get(), message);
    ::_exit(0);
  }
  // While the parent kept its own write end open, readAll would never see the end.
  writeEnd.reset();
  // Reading comes before waitpid: a child whose message overfills the pipe blocks until someone
  // reads, and waiting first would hang both.
  const std::string message = readAll(readEnd.get());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The number is the raw wait status, not an exit code: exit code 3 shows as 768.
  if (message.empty()) {
    return {std::string("child ended without an answer, status ") + std::to_string(status), ""};
  }
  if (message[0] == 'P') {
    return {std::nullopt, message.substr(1)};
  }
  return {message.substr(1), ""};
}

ChildOutcome runAsUnprivilegedUser(const std::function<std::string()>& body) {
  return runInChild(
      [] {
        // Groups change before the user, because giving up root also gives up the right to change
        // them.
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(unprivilegedGroup, unprivilegedGroup, unprivilegedGroup) != 0 ||
            ::setresuid(unprivilegedUser, unprivilegedUser, unprivilegedUser) != 0) {
          return std::string("cannot become user 65534 (needs root): ") + std::strerror(errno);
        }
        return std::string();
      },
      body);
}

ChildOutcome runWithPrivateMounts(const std::function<std::string()>& body) {
  return runInChild(
      [] {
        // Affects the child alone, as it runs after the fork.
        if (::unshare(CLONE_NEWNS) != 0) {
          return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        }
        // Nothing mounted here may propagate back to the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          return std::string("cannot make mounts private: ") + std::strerror(errno);
        }
        return std::string();
      },
      body);
}

std::string mountTemporaryFileSystem(const std::string& folder, const std::string& size) {
  // With the default size this gives "size=1m,mode=0755".
  const std::string options = "size=" + size + ",mode=0755";
  if (::mount("corvane-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace corvane::testing
