/*
 * Fills an InstallerEnvironment with loopback origins, tool paths and folders below the test's
 * temporary directory, around the live system services. productionOrigin then turns the configured
 * origin text into the Url that the installer's constructor takes, so a test that replaces the
 * origin should do so before calling it.
 */
#include "tests/support/engine/test_environment.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvane::testing {

InstallerEnvironment makeTestEnvironment(const TemporaryDirectory& root, MainThread& mainThread) {
  InstallerEnvironment environment;
  Settings& settings = environment.settings;
  settings.productionOrigin = testProductionOrigin;
  settings.previewOrigin = testPreviewOrigin;
  settings.storageBaseUrl = testStorageBaseUrl;
  settings.teamIdentifier = testTeamIdentifier;
  settings.applicationsFolder = root / "Applications";
  settings.desktopEntryFolder = root / "share/applications";
  settings.minimumKernel = {5, 3, 0};
  settings.zipinfoPath = "/usr/bin/zipinfo";
  settings.findPath = "/usr/bin/find";
  settings.chmodPath = "/bin/chmod";
  // Makes only the last folder level, so `root` must already exist; a failure throws
  // std::filesystem::filesystem_error.
  std::filesystem::create_directory(settings.applicationsFolder);

  environment.mainThread = &mainThread;
  environment.system = platform::SystemServices::live();
  return environment;
}

Url productionOrigin(const InstallerEnvironment& environment) {
  const auto origin = Url::parse(environment.settings.productionOrigin);
  if (!origin) {
    throw std::invalid_argument("not a URL: " + environment.settings.productionOrigin);
  }
  return *origin;
}

}  // namespace corvane::testing
