// The system log: one line to syslog(3), and the same line on standard error.
#pragma once

#include <string_view>

namespace corvane::platform {

void writeSystemLog(std::string_view line);

}  // namespace corvane::platform
