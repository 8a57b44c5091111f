#include "engine/installer.h"
#include "platform/bundle/bundle.h"

namespace corvane {

void MacInstaller::removeLegacyApp(const std::filesystem::path& applicationsFolder) const {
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
    if (!bundle || bundle->bundleIdentifier() != appIdentifier) {
      return;
    }
    verifyCodeIdentity(legacy);
    removeReplacedApp(legacy);
  } catch (...) {
    // Every failure, the deletion's included, leaves the installation as it is.
  }
}

}  // namespace corvane
