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

}  // namespace corvane::platform
