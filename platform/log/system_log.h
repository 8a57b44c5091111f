// The system log: one line to syslog(3), and the same line on standard error.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

void writeSystemLog(std::string_view line);

// The one shape of the product's failure lines: "Corvane installer: KEY: CAUSE". KEY is the
// failure's key (the user's message) or, for an event that is no attempt's failure, a short
// lowerCamel name of the event; CAUSE says which check refused and why.
std::string failureLogLine(std::string_view key, std::string_view cause);
void writeFailureLog(std::string_view key, std::string_view cause);

}  // namespace corvane::platform
