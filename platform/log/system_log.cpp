#include "platform/log/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

#include "platform/files/write_all.h"

namespace corvane::platform {

void writeSystemLog(std::string_view line) {
  const std::string text(line);
  // The line is data, never a format: a path with "%" in it must be logged as it is.
  ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
  // Nothing more can be done about an unwritable standard error.
  writeAll(STDERR_FILENO, text + "\n");
}

std::string failureLogLine(std::string_view key, std::string_view cause) {
  std::string line = "Corvane installer: ";
  line += key;
  line += ": ";
  // One line per event: a cause that spans lines (a tool's message, a server's text) is joined.
  for (const char c : cause) {
    line += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return line;
}

void writeFailureLog(std::string_view key, std::string_view cause) {
  writeSystemLog(failureLogLine(key, cause));
}

}  // namespace corvane::platform
