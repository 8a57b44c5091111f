// What killed runs leave behind: staging directories in the applications folder and working
// directories in the temporary folder. Only the installer's own user's directories are looked at,
// and no link is followed.
#pragma once

#include <filesystem>
#include <functional>

namespace corvane {

// Removes the working directories in `temporary`, finished or still pending, whose lock no live
// installer holds. Failures are ignored: what stays is tried again by the next run.
void removeAbandonedWorkingDirectories(const std::filesystem::path& temporary);

// Removes the staging directories in `applications`, each with `removeTree`; the caller holds the
// installation lock, so none belongs to a live attempt. One that holds the app's bundle while
// `destination` holds nothing, and that its run marked before an exchange, may keep the only copy
// of the user's app: it stays, and the system log says where. Any other goes (a first
// installation cut short holds no one's only copy), and the log says what went. Failures of
// `removeTree` are ignored.
void removeAbandonedStagingDirectories(
    const std::filesystem::path& applications, const std::filesystem::path& destination,
    const std::function<void(const std::filesystem::path&)>& removeTree);

}  // namespace corvane
