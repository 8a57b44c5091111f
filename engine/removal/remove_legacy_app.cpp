#include "engine/app_identifier.h"
#include "engine/removal/removal.h"
#include "engine/verification/application_verification.h"
#include "foundation/errors.h"
#include "platform/bundle/bundle.h"
#include "platform/log/system_log.h"

namespace corvane {

void removeLegacyApp(const std::filesystem::path& applicationsFolder, const Settings& settings) {
  // Older releases were installed under this name. Only a real folder that is a genuine, signed
  // copy of the desktop application is deleted; anything else the user has there stays, and
  // nothing about it is reported: it is not ours.
  const std::filesystem::path legacy = applicationsFolder / "systemhelper.app";
  try {
    const platform::ResourceValues values = platform::readResourceValues(legacy);
    if (!values.isDirectory.value_or(false) || values.isSymbolicLink.value_or(true)) {
      return;
    }
    const auto bundle = platform::Bundle::open(legacy);
    if (!bundle || bundle->bundleIdentifier() != desktopAppIdentifier) {
      return;
    }
    verifyCodeIdentity(legacy, settings);
  } catch (...) {
    // By design: nothing there, or not a genuine copy; either way it is not ours to delete.
    return;
  }
  try {
    removeReplacedApp(legacy);
  } catch (...) {
    // By design: the installation has succeeded; the genuine copy that will not go stays, and
    // the log says why, for whoever wonders why it is still there.
    platform::writeFailureLog(
        "legacyAppKept", legacy.string() + " stays: " + describeCause(std::current_exception()));
  }
}

}  // namespace corvane
