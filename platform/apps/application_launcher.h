// Opens an application bundle the way the platform's workspace does: its executable is started
// as a new, independent process with the given arguments.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/apps/running_application.h"

namespace corvane::platform {

// Reads CFBundleExecutable of the bundle at `bundle` (which may be a link to the bundle) and
// starts Contents/MacOS/<executable> with `arguments`: in a session of its own, standard streams
// on /dev/null, no descriptor of this process inherited, signal mask and dispositions at their
// defaults, and this process's environment. Throws LaunchError when it cannot be started.
std::shared_ptr<RunningApplication> openApplication(const std::filesystem::path& bundle,
                                                    const std::vector<std::string>& arguments);

}  // namespace corvane::platform
