#include "engine/verification/application_verification.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/app_identifier.h"
#include "engine/system_tool.h"
#include "foundation/failure.h"
#include "platform/bundle/bundle.h"
#include "platform/executable/executable_architectures.h"
#include "platform/executable/executable_header.h"

namespace corvane {
namespace {

// The policy checker examines every file of the bundle and may ask the system's policy service;
// five minutes cover a large app on a slow disk, and a check still running then is stuck.
constexpr std::chrono::seconds policyCheckTimeLimit{300};

std::int32_t cpuTypeOf(MacArchitecture architecture) {
  return architecture == MacArchitecture::arm64 ? platform::cpuTypeArm64 : platform::cpuTypeX86_64;
}

std::string quoted(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : std::string("missing");
}

}  // namespace

bool executableIsExactly(const std::filesystem::path& bundle, MacArchitecture architecture) {
  const auto opened = platform::Bundle::open(bundle);
  if (!opened) {
    return false;
  }
  const auto architectures = platform::executableArchitectures(*opened);
  return architectures && *architectures == std::vector<std::int32_t>{cpuTypeOf(architecture)};
}

void verifyApplication(const std::filesystem::path& bundle, const std::string& version,
                       MacArchitecture architecture, const Settings& settings,
                       std::stop_token cancellation,
                       const std::vector<std::string>& revokedSigners) {
  // A failure to read the item's attributes is the file system's error and passes unchanged.
  const platform::ResourceValues values = platform::readResourceValues(bundle);
  // Unknown counts against the bundle: not known to be a folder, or not known not to be a link.
  if (!values.isDirectory.value_or(false) || values.isSymbolicLink.value_or(true)) {
    throwFailure(InstallerFailure::failed, bundle.string() + " is not a folder");
  }
  const auto opened = platform::Bundle::open(bundle);
  if (!opened) {
    throwFailure(InstallerFailure::failed, bundle.string() + " does not open as a bundle");
  }
  const auto identifier = opened->bundleIdentifier();
  if (!identifier || *identifier != desktopAppIdentifier) {
    throwFailure(InstallerFailure::failed,
                 "the staged app's CFBundleIdentifier is " + quoted(identifier));
  }
  const auto shortVersion = opened->stringValue("CFBundleShortVersionString");
  if (!shortVersion || *shortVersion != version) {
    throwFailure(InstallerFailure::failed, "the staged app's CFBundleShortVersionString is " +
                                               quoted(shortVersion) +
                                               ", the manifest's version \"" + version + "\"");
  }
  const auto bundleVersion = opened->stringValue("CFBundleVersion");
  if (!bundleVersion || *bundleVersion != version) {
    throwFailure(InstallerFailure::failed, "the staged app's CFBundleVersion is " +
                                               quoted(bundleVersion) +
                                               ", the manifest's version \"" + version + "\"");
  }
  // The whole list must be this one processor: a universal executable is refused as well.
  if (!executableIsExactly(bundle, architecture)) {
    throwFailure(InstallerFailure::failed, "the staged app's executable is not exactly " +
                                               std::string(architecture.rawValue()));
  }
  const platform::CodeSignatureSummary signature = verifyCodeIdentity(bundle, settings);
  // A leaked signing key is answered by the publisher's statement naming its certificate.
  if (std::find(revokedSigners.begin(), revokedSigners.end(), signature.signerSha256) !=
      revokedSigners.end()) {
    throwFailure(
        InstallerFailure::failed,
        "the staged app's signing certificate is revoked: SHA-256 " + signature.signerSha256 +
            ", subject " +
            (signature.certificateSubjects.empty() ? std::string("unknown")
                                                   : signature.certificateSubjects.front()));
  }
  platform::ToolRun run;
  run.timeLimit = policyCheckTimeLimit;
  run.cancellation = std::move(cancellation);
  runSystemTool(settings.policyCheckerPath, {"distribution", bundle.string()}, run);
}

}  // namespace corvane
