/*
 * Starts Xvfb as a child that inherits the write end of a pipe, then blocks until a display number
 * arrives on the read end and turns it into the DISPLAY value.
 */
#include "tests/support/process/x_server.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/temporary_directory.h"

namespace corvane::testing {

XServer::XServer(const std::filesystem::path& log, std::vector<std::string> extraArguments) {
  int ready[2];
  if (::pipe(ready) != 0) {
    throw std::runtime_error("pipe");
  }
  ProgramLaunch launch;
  launch.command = {"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]),
                    "-screen",       "0",          "1024x640x24",
                    "-nolisten",     "tcp",        "-noreset"};
  launch.command.insert(launch.command.end(), extraArguments.begin(), extraArguments.end());
  launch.outputFile = log;
  launch.inheritedDescriptors = {ready[1]};
  launch.ownProcessGroup = true;
  server_.emplace(launch);
  ::close(ready[1]);
  // Xvfb writes the display number it took, then a newline, once it accepts connections.
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  char c = 0;
  // Each byte may take up to 30 seconds. With the parent's write end closed, an Xvfb that exits
  // early ends the loop by end of file instead of the time-out.
  while (::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  ::close(ready[0]);
  if (number.empty()) {
    throw std::runtime_error("Xvfb did not start: " + readFile(log));
  }
  name_ = ":" + number;
}

}  // namespace corvane::testing
