/*
 * Gathers the constants compiled into the build into one Settings value. The two helper programs
 * may have an empty path there; each is then looked for relative to the running executable.
 */
#include <unistd.h>

#include <array>
#include <system_error>

#include "corvane/build_config.h"
#include "foundation/settings.h"

namespace corvane::build {
// A const at namespace scope has internal linkage by default, so extern is needed to reach the
// definition in another translation unit.
extern const char codeSigningAnchorPem[];
}

namespace corvane {
namespace {

// The error_code overload keeps a failed read from throwing; the caller gets an empty path
// instead.
std::filesystem::path runningExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace

Settings buildSettings() {
  Settings settings;
  settings.productionOrigin = build::productionOrigin;
  settings.previewOrigin = build::previewOrigin;
  settings.storageBaseUrl = build::storageBaseUrl;
  settings.teamIdentifier = build::teamIdentifier;
  settings.codeSigningAnchorPem = build::codeSigningAnchorPem;
  settings.extraTrustFile = std::filesystem::path(build::extraTrustFile);
  settings.applicationsFolder = std::filesystem::path(build::applicationsFolder);
  settings.desktopEntryFolder = std::filesystem::path(build::desktopEntryFolder);
  settings.minimumKernel = {build::minimumKernelMajor, build::minimumKernelMinor,
                            build::minimumKernelPatch};
  settings.zipinfoPath = std::filesystem::path(build::zipinfoPath);
  settings.findPath = std::filesystem::path(build::findPath);
  settings.chmodPath = std::filesystem::path(build::chmodPath);
  // With off, requireReleaseStatement returns nothing and fetches nothing.
  settings.releaseStatement =
      build::releaseStatementRequired ? ReleaseStatementMode::required : ReleaseStatementMode::off;
  settings.downloadConnections = build::downloadConnections;
  if (!build::policyCheckerPath.empty()) {
    settings.policyCheckerPath = std::filesystem::path(build::policyCheckerPath);
  } else {
    // The checker ships inside the installer's own bundle: Contents/MacOS/<exe> beside
    // Contents/Helpers/.
    settings.policyCheckerPath =
        runningExecutable().parent_path().parent_path() / "Helpers" / "corvane-policy-check";
  }
  // A configured path wins. Otherwise the first parent_path() drops the executable's name and the
  // second its folder: /a/Contents/MacOS/app gives /a/Contents, and so
  // /a/Contents/Helpers/corvane-proxy-lookup.
  settings.proxyLookupPath =
      !build::proxyLookupPath.empty()
          ? std::filesystem::path(build::proxyLookupPath)
          : runningExecutable().parent_path().parent_path() / "Helpers" / "corvane-proxy-lookup";
  return settings;
}

}  // namespace corvane
