// Runs a system tool for a stage: a tool that runs and does not succeed (or runs past its limit)
// fails the installation with `failed`, naming the tool, how it ended and the last of what it
// wrote; a tool that cannot be started keeps its LaunchError, and a cancelled one ends with
// CancellationError.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process_runner.h"

namespace corvane {

std::string runSystemTool(const std::filesystem::path& tool,
                          const std::vector<std::string>& arguments, const platform::ToolRun& run);

}  // namespace corvane
