// The world of one end-to-end test: a private folder with a certificate authority and a server
// certificate for 127.0.0.1 and localhost, a code-signing PKI, a release tree, an applications
// folder and a temporary folder. Whatever the installer launched from it is stopped at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/main_thread.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/process/restored_environment.h"
#include "tests/support/release_server/sample_release.h"
#include "tests/support/temporary_directory.h"
#include "tools/codesign/development_pki.h"

namespace corvane::testing {

class ReleaseWorld {
 public:
  ReleaseWorld();
  ~ReleaseWorld();
  ReleaseWorld(const ReleaseWorld&) = delete;
  ReleaseWorld& operator=(const ReleaseWorld&) = delete;

  const TemporaryDirectory& folder() const { return folder_; }
  const TestCertificateAuthority& authority() const { return authority_; }
  const ServerCredentials& credentials() const { return credentials_; }
  const codesign::DevelopmentPki& pki() const { return pki_; }
  std::filesystem::path tree() const { return folder_ / "release"; }
  std::filesystem::path applications() const { return folder_ / "Applications"; }
  // The folder the installed app's desktop entry goes to (made by the installer).
  std::filesystem::path desktopEntries() const { return folder_ / "share/applications"; }
  std::filesystem::path temporary() const { return folder_ / "tmp"; }
  std::filesystem::path destination() const { return applications() / "Corvane.app"; }

  // Publishes the sample app `app` as `version` into tree(), its archive named under
  // `storage`.
  release_tool::PublishedRelease publish(const std::string& version, const std::string& storage,
                                         TestApp app = TestApp::recordsArguments);
  // Publishes the sample app as `version` with `server`'s origin as storage, and has `server`
  // serve its manifest, statement and archive.
  release_tool::PublishedRelease publishOn(HttpsTestServer& server, const std::string& version);
  // Publishes `zip` (whatever it holds) as the archive of `version`, with the manifest that
  // describes it, its archive named under `storage`.
  void publishArchive(const std::filesystem::path& zip, const std::string& version,
                      const std::string& storage) const;
  // A signed copy of the sample app at destination(), as an earlier installation left it.
  void installPrevious(const std::string& version, TestApp app = TestApp::window);

  // corvane-headless's arguments for installing from `origin` into this world: the origin as
  // storage too, the test team and anchor, the authority, applications(), desktopEntries().
  std::vector<std::string> headlessArguments(const std::string& origin) const;

  // An installer environment for an in-process test, installing from `origin` into this world;
  // TMPDIR points at temporary() from now on, so the working directory is made there, until the
  // world goes.
  InstallerEnvironment environment(MainThread& mainThread, const std::string& origin) const;

 private:
  RestoredEnvironmentVariable temporaryVariable_{"TMPDIR"};
  TemporaryDirectory folder_;
  TestCertificateAuthority authority_;
  ServerCredentials credentials_;
  codesign::DevelopmentPki pki_;
  int published_ = 0;
};

// A ZIP of everything in `folder` (bsdtar), stored without compression when `store` is true;
// returns `zip`.
std::filesystem::path zipFolder(const std::filesystem::path& folder,
                                const std::filesystem::path& zip, bool store = false);

// The policy checker of this build.
std::filesystem::path policyChecker();

}  // namespace corvane::testing
