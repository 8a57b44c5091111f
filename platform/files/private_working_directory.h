// Work that resolves relative paths against a folder of its own choosing while the rest of the
// process keeps its working directory: a library that writes below the current directory (the
// archive extractor) can then be pointed at a folder without changing it for every thread.
#pragma once

#include <filesystem>
#include <functional>

namespace corvane::platform {

// Runs `work` on a thread of its own whose working directory is `directory` and whose umask is
// the process's; neither change is seen by any other thread. Waits for it and rethrows what it
// threw. Throws FileSystemError (not from writing) when the folder cannot be entered.
void runInPrivateWorkingDirectory(const std::filesystem::path& directory,
                                  const std::function<void()>& work);

}  // namespace corvane::platform
