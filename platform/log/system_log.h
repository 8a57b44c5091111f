// The system log: one line to syslog(3), and the same line on standard error.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

// Writes `line` as printableText makes it.
void writeSystemLog(std::string_view line);

// `text` as one line of printable text: every control character (C0, DEL, and C1 as UTF-8) and
// every byte that is not part of valid UTF-8 becomes a visible escape ("\x1b", "\u009b",
// "\xff"); everything else stays as it is.
std::string printableText(std::string_view text);

// The one shape of the product's failure lines: "Corvane installer: KEY: CAUSE". KEY is the
// failure's key (the user's message) or, for an event that is no attempt's failure, a short
// lowerCamel name of the event; CAUSE says which check refused and why.
std::string failureLogLine(std::string_view key, std::string_view cause);
void writeFailureLog(std::string_view key, std::string_view cause);

}  // namespace corvane::platform
