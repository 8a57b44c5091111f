// Which application bundle a running process was started from, read from /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace corvane::platform {

// The executable the process runs (/proc/PID/exe, with the kernel's " (deleted)" mark removed),
// or nothing when it cannot be read (another user's process, a kernel thread, gone).
std::optional<std::filesystem::path> processExecutable(pid_t process);

// The effective user the process runs as (the second field of "Uid:" in /proc/PID/status), or
// nothing when it cannot be read.
std::optional<uid_t> processEffectiveUser(pid_t process);

// The nearest folder above `executable` whose name ends in ".app", or nothing.
std::optional<std::filesystem::path> enclosingBundle(const std::filesystem::path& executable);

}  // namespace corvane::platform
