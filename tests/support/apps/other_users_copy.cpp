/*
 * Starts the bundle's executable under another uid and gid, then confirms through the process
 * table that it is really running.
 */
#include "tests/support/apps/other_users_copy.h"

#include "platform/apps/process_bundle.h"
#include "tests/support/polling/eventually.h"

namespace corvane::testing {
namespace {

constexpr uid_t otherUser = 65534;

ProgramLaunch launchAsOtherUser(const std::filesystem::path& executable) {
  ProgramLaunch launch;
  launch.command = {executable.string()};
  launch.user = otherUser;
  launch.group = otherUser;
  return launch;
}

}  // namespace

// executable_ is declared before program_, so it is already set when the launch is built from it.
OtherUsersCopy::OtherUsersCopy(const std::filesystem::path& bundle)
    : executable_(bundle / "Contents/MacOS/Corvane"), program_(launchAsOtherUser(executable_)) {}

// A new pid may not have reached its exec yet, so the check polls until the process's executable
// is the bundle's.
bool OtherUsersCopy::started() const {
  const pid_t pid = program_.pid();
  return pid > 0 && eventually([&] {
           const auto running = platform::processExecutable(pid);
           return running && *running == std::filesystem::canonical(executable_);
         });
}

}  // namespace corvane::testing
