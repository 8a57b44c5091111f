/*
 * Turns a ToolError from the run into the installer's `failed`, keeping the error's text as the
 * reason; any other exception reaches the caller unchanged.
 */
#include "engine/system_tool.h"

#include "foundation/failure.h"
#include "platform/process/process_runner.h"
#include "platform/process/tool_error.h"

namespace corvane {

std::string runSystemTool(const std::filesystem::path& tool,
                          const std::vector<std::string>& arguments, const platform::ToolRun& run) {
  try {
    return platform::runTool(tool, arguments, run);
  } catch (const platform::ToolError& error) {
    throwFailure(InstallerFailure::failed, error.what());
  }
}

}  // namespace corvane
