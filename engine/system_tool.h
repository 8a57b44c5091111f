// Runs a system tool for a stage: a tool that runs and does not succeed fails the installation
// with `failed`, naming the tool and how it ended; a tool that cannot be started keeps its
// LaunchError.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

std::string runSystemTool(const std::filesystem::path& tool,
                          const std::vector<std::string>& arguments, bool captureOutput);

}  // namespace corvane
