/*
 * Starts a program with its two output streams on pipes, gathers both through poll until each has
 * ended, and then collects the exit status. The order matters: this process must drop its own
 * writing ends before it reads, or the end of a stream would not show.
 */
#include "tests/support/tools/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/files/unique_fd.h"
#include "tests/support/process/spawned_program.h"

namespace corvane::testing {
namespace {

using platform::UniqueFd;

struct Pipe {
  UniqueFd reading;
  UniqueFd writing;
};

// O_CLOEXEC keeps the pipe's ends from leaking into programs started meanwhile, where a stray
// writing end would hold the stream open.
Pipe makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::optional<std::vector<std::string>>& environment) {
  ProgramLaunch launch;
  launch.environment = environment;
  launch.command = {program};
  launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
  Pipe out = makePipe();
  Pipe err = makePipe();
  launch.standardOutput = out.writing.get();
  launch.standardError = err.writing.get();
  SpawnedProgram child(launch);
  // The child has its own copies; while these stay open, read would not report the end of the
  // stream and the loop below would wait forever.
  out.writing.reset();
  err.writing.reset();

  ProgramRun run;
  // Both streams at once, so a program that fills one pipe while the other is read cannot stall.
  pollfd streams[2] = {{out.reading.get(), POLLIN, 0}, {err.reading.get(), POLLIN, 0}};
  std::string* texts[2] = {&run.output, &run.error};
  int open = 2;
  while (open > 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int index = 0; index < 2; ++index) {
      if (streams[index].fd < 0 || streams[index].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::read(streams[index].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        // poll skips negative descriptors, so an ended stream is not asked again while the other
        // is still read.
        streams[index].fd = -1;
        --open;
        continue;
      }
      texts[index]->append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Both streams ended; the program has ended or is about to.
  run.status = child.finish(std::chrono::hours(1));
  return run;
}

}  // namespace corvane::testing
