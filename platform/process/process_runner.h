// Runs a system tool by absolute path to completion in the C locale (or C.UTF-8 when asked),
// without a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform {

// The locale a tool runs in: C, or C with UTF-8 characters for a tool that must read and write
// names as UTF-8 (an archiver marking non-ASCII names as UTF-8, as it does only in such a locale).
enum class ToolLocale { c, utf8 };

// Returns the tool's standard output (decoded as UTF-8, invalid sequences replaced by U+FFFD)
// when `captureOutput` is true, empty text otherwise. Throws LaunchError with the errno when the
// tool cannot be started (EINVAL for a relative path or an argument holding a NUL byte), and
// ToolError when it exits with another status than 0 or by a signal. Blocks until
// the tool has exited; nothing times it out.
std::string runTool(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments, bool captureOutput,
                    ToolLocale locale = ToolLocale::c);

}  // namespace corvane::platform
