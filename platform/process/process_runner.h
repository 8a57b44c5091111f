// Runs a system tool by absolute path to completion in the C locale, without a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform {

// Returns the tool's standard output (decoded as UTF-8, invalid sequences replaced by U+FFFD)
// when `captureOutput` is true, empty text otherwise. Throws LaunchError with the errno when the
// tool cannot be started (EINVAL for a relative path or an argument holding a NUL byte), and
// ToolError when it exits with another status than 0 or by a signal. Blocks until
// the tool has exited; nothing times it out.
std::string runTool(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments, bool captureOutput);

}  // namespace corvane::platform
