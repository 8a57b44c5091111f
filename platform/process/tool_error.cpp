/*
 * Builds the one-line description of a failed tool run and keeps the facts behind it. The
 * constructor has describe word the ending and append each tail that oneLine leaves non-empty,
 * then passes that text to PlatformError. The value goes to the base as its code, which is where
 * value() reads it back.
 */
#include "platform/process/tool_error.h"

#include <string>

#include "foundation/utf8.h"

namespace corvane::platform {
namespace {

// A tail as one line of the log: valid UTF-8, every run of white space and control characters
// one space, none at either end.
std::string oneLine(const std::string& tail) {
  // A tail cut at a byte count can begin inside a character, so it is made valid before the bytes
  // are examined.
  const std::string text = sanitizeUtf8(tail);
  std::string line;
  line.reserve(text.size());
  bool pendingSpace = false;
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code == 0x7f || byte == ' ') {
      // A space is only noted here and written before the next visible byte, so "\n a\t\nb \n"
      // becomes "a b".
      pendingSpace = !line.empty();
      continue;
    }
    if (pendingSpace) {
      line.push_back(' ');
      pendingSpace = false;
    }
    line.push_back(byte);
  }
  return line;
}

std::string describe(const std::filesystem::path& tool, ToolError::Ending ending, int value,
                     const std::string& standardError, const std::string& standardOutput) {
  std::string text = tool.string();
  switch (ending) {
    case ToolError::Ending::exited:
      text += " exited with status " + std::to_string(value);
      break;
    case ToolError::Ending::signalled:
      text += " was ended by signal " + std::to_string(value);
      break;
    case ToolError::Ending::timedOut:
      text += " ran past its limit of " + std::to_string(value) + " s and was stopped";
      break;
  }
  if (const std::string line = oneLine(standardOutput); !line.empty()) {
    text += "; standard output: " + line;
  }
  if (const std::string line = oneLine(standardError); !line.empty()) {
    text += "; standard error: " + line;
  }
  return text;
}

}  // namespace

// The base is initialised before the members, so describe reads both tails before they are moved
// from.
ToolError::ToolError(const std::filesystem::path& tool, Ending ending, int value,
                     std::string standardErrorTail, std::string standardOutputTail)
    : PlatformError(toolDomain, value,
                    describe(tool, ending, value, standardErrorTail, standardOutputTail)),
      tool_(tool),
      ending_(ending),
      standardErrorTail_(std::move(standardErrorTail)),
      standardOutputTail_(std::move(standardOutputTail)) {}

}  // namespace corvane::platform
