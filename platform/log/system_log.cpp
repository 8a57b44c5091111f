#include "platform/log/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

namespace corvane::platform {

void writeSystemLog(std::string_view line) {
  const std::string text(line);
  // The line is data, never a format: a path with "%" in it must be logged as it is.
  ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
  const std::string withNewline = text + "\n";
  std::size_t written = 0;
  while (written < withNewline.size()) {
    const ssize_t result =
        ::write(STDERR_FILENO, withNewline.data() + written, withNewline.size() - written);
    if (result <= 0) {
      break;  // nothing more can be done about an unwritable standard error
    }
    written += static_cast<std::size_t>(result);
  }
}

}  // namespace corvane::platform
