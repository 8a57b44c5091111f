#include "platform/log/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

#include "foundation/utf8.h"
#include "platform/files/write_all.h"

namespace corvane::platform {
namespace {

void appendEscape(std::string& line, unsigned value, const char* prefix) {
  static constexpr char digits[] = "0123456789abcdef";
  line += prefix;
  line += digits[(value >> 4) & 0xF];
  line += digits[value & 0xF];
}

// The bytes of the UTF-8 sequence that `lead` starts, or 0 when it starts none.
std::size_t sequenceBytes(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

}  // namespace

std::string printableText(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        appendEscape(line, byte, "\\x");
      } else {
        line += static_cast<char>(byte);
      }
      ++index;
      continue;
    }
    const std::size_t size = sequenceBytes(byte);
    const std::string_view sequence = text.substr(index, size);
    if (size == 0 || sequence.size() < size || !isValidUtf8(sequence)) {
      // Not text: a lone byte that some terminals would still read as a control.
      appendEscape(line, byte, "\\x");
      ++index;
      continue;
    }
    if (byte == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F) {
      appendEscape(line, static_cast<unsigned char>(sequence[1]), "\\u00");  // C1 controls
    } else {
      line += sequence;
    }
    index += size;
  }
  return line;
}

void writeSystemLog(std::string_view line) {
  const std::string text = printableText(line);
  // The line is data, never a format: a path with "%" in it must be logged as it is.
  ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
  // Nothing more can be done about an unwritable standard error.
  writeAll(STDERR_FILENO, text + "\n");
}

std::string failureLogLine(std::string_view key, std::string_view cause) {
  std::string line = "Corvane installer: ";
  line += key;
  line += ": ";
  // One line of printable text per event, whatever a cause holds (a tool's message over several
  // lines, a server's text, an archive's names with terminal escapes in them).
  line += printableText(cause);
  return line;
}

void writeFailureLog(std::string_view key, std::string_view cause) {
  writeSystemLog(failureLogLine(key, cause));
}

}  // namespace corvane::platform
