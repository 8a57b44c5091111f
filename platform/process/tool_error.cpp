#include "platform/process/tool_error.h"

#include <string>

namespace corvane::platform {
namespace {

std::string describe(const std::filesystem::path& tool, ToolError::Ending ending, int value) {
  if (ending == ToolError::Ending::exited) {
    return tool.string() + " exited with status " + std::to_string(value);
  }
  return tool.string() + " was ended by signal " + std::to_string(value);
}

}  // namespace

ToolError::ToolError(const std::filesystem::path& tool, Ending ending, int value)
    : PlatformError(toolDomain, value, describe(tool, ending, value)),
      tool_(tool),
      ending_(ending) {}

}  // namespace corvane::platform
