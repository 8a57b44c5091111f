#include "engine/verification/downgrade_check.h"

#include "engine/app_identifier.h"
#include "engine/verification/application_verification.h"
#include "foundation/failure.h"
#include "platform/bundle/bundle.h"
#include "platform/log/system_log.h"
#include "release/version_order.h"

namespace corvane {

void refuseSilentDowngrade(const std::filesystem::path& destination,
                           const std::string& releaseVersion, bool allowDowngrade,
                           const Settings& settings) {
  const auto installed = platform::Bundle::open(destination);
  // Something that is not the desktop app is the placement's to refuse.
  if (!installed || installed->bundleIdentifier() != desktopAppIdentifier) {
    return;
  }
  const auto installedVersion = installed->stringValue("CFBundleShortVersionString");
  const auto order =
      installedVersion ? compareVersions(*installedVersion, releaseVersion) : std::nullopt;
  if (!order) {
    platform::writeFailureLog(
        "versionNotComparable",
        "the installed version " +
            (installedVersion ? "\"" + *installedVersion + "\"" : std::string("(none)")) +
            " cannot be compared with the release's \"" + releaseVersion +
            "\"; the installation goes on");
    return;
  }
  if (*order != std::strong_ordering::greater) {
    return;
  }
  // A version read from a copy that is not proven the publisher's says nothing: anyone can write
  // 9.0.0 into a bundle. Such a copy is the exchange's to refuse, for its signature, and the
  // failure then names that instead of sending the user after a version.
  try {
    verifyInstalledCodeIdentity(destination, settings);
  } catch (const InstallerFailureError& error) {
    platform::writeFailureLog("downgradeNotJudged", "the installed copy claims " +
                                                        *installedVersion +
                                                        " but is not proven the publisher's (" +
                                                        error.reason() + "); the exchange decides");
    return;
  }
  if (allowDowngrade) {
    platform::writeFailureLog("downgradeAllowed", "the installed " + *installedVersion +
                                                      " is replaced by the release's " +
                                                      releaseVersion +
                                                      ", as the release statement allows");
    return;
  }
  throwFailure(InstallerFailure::failed, "the installed " + *installedVersion +
                                             " is newer than the release's " + releaseVersion);
}

}  // namespace corvane
