#include "engine/app_identifier.h"
#include "engine/removal/removal.h"
#include "engine/verification/application_verification.h"
#include "platform/bundle/bundle.h"

namespace corvane {

void removeLegacyApp(const std::filesystem::path& applicationsFolder, const Settings& settings) {
  // Older releases were installed under this name. Only a real folder that is a genuine, signed
  // copy of the desktop application is deleted; anything else the user has there stays, and
  // nothing about it is reported.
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
    removeReplacedApp(legacy);
  } catch (...) {
    // Every failure, the deletion's included, leaves the installation as it is.
  }
}

}  // namespace corvane
