/*
 * Builds the private surroundings of an end-to-end test and the releases installed in them. The
 * constructor lays out the folders, certificates and signing PKI, and the publishing functions
 * then write signed releases into the tree or route them on a test server. The same origin, trust
 * files and target folders reach the installer in two forms, as arguments for the headless driver
 * and as settings for an in-process run, so a change to one usually needs the other. The
 * destructor stops what was launched before the folder goes.
 */
#include "tests/e2e/release_world.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "platform/apps/process_bundle.h"
#include "platform/bundle/bundle.h"
#include "platform/process/process_runner.h"
#include "platform/system/current_architecture.h"
#include "tests/e2e/installed_state.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/signing/signed_bundle.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"

namespace corvane::testing {

// A path fixed when the tests are built, through a macro from the build.
std::filesystem::path policyChecker() {
  return CORVANE_POLICY_CHECKER_PROGRAM;
}

// The initialisers rely on the order of the members in the class: the folder comes before the
// authority, and the authority before the credentials it issues.
ReleaseWorld::ReleaseWorld()
    : authority_(folder_ / "tls"),
      credentials_(authority_.issueServerCertificate({"127.0.0.1", "localhost"})),
      pki_(makeTestPki(testTeamIdentifier)) {
  std::filesystem::create_directories(tree());
  std::filesystem::create_directories(applications());
  std::filesystem::create_directories(temporary());
  // Written before the loop below, which sets its mode. The driver takes the anchor from this
  // file, the in-process environment straight from the PKI.
  writeFile(folder_ / "tls/anchor.pem", pki_.rootPem);
  // Readable by the unprivileged user some tests run the installer as.
  for (const auto& path : {folder_.path(), folder_ / "tls", tree()}) {
    ::chmod(path.c_str(), 0755);
  }
  for (const auto& file : {authority_.certificateFile(), folder_ / "tls/anchor.pem"}) {
    ::chmod(file.c_str(), 0644);
  }
}

ReleaseWorld::~ReleaseWorld() {
  // Runs before the members are destroyed, so the folder still exists while the processes below it
  // are looked for and stopped.
  stopProcessesBelow(folder_.path());
}

release_tool::PublishedRelease ReleaseWorld::publish(const std::string& version,
                                                     const std::string& storage, TestApp app) {
  SampleRelease release;
  release.version = version;
  release.storage = storage;
  release.app = app;
  // The counter gives build-1, build-2 and so on, so publishing the same version twice does not
  // reuse a build folder.
  return publishSampleRelease(tree(), folder_ / ("build-" + std::to_string(++published_)), pki_,
                              release);
}

release_tool::PublishedRelease ReleaseWorld::publishOn(HttpsTestServer& server,
                                                       const std::string& version) {
  auto release = publish(version, server.origin());
  server.route(manifestPath(), ServedResponse{200, release.manifestJson});
  // The path depends on the exact manifest text, so it has to be computed from the same string
  // that is routed as the manifest.
  server.route(statementPath(release.manifestJson), ServedResponse{200, release.statement});
  server.route(archivePath(version), ServedResponse{200, readFile(release.archiveFile)});
  return release;
}

void ReleaseWorld::publishArchive(const std::filesystem::path& zip, const std::string& version,
                                  const std::string& storage) const {
  const auto architecture = platform::currentArchitecture();
  // The archive is copied into the tree first, because the manifest is then made from the file as
  // it lies there. The zip's content is not looked at here, so a test can publish a broken one
  // with a manifest that fits it.
  const std::filesystem::path archive = tree() / archiveLocation(version, architecture);
  std::filesystem::create_directories(archive.parent_path());
  // Allows a version to be published again over its earlier archive.
  std::filesystem::copy_file(zip, archive, std::filesystem::copy_options::overwrite_existing);
  const auto manifest = release_tool::manifestForArchive(archive, version, architecture, storage);
  const auto manifestFile = tree() / manifestEndpoint(architecture);
  writeFile(manifestFile, release_tool::manifestJson(manifest));
  // Signed over the same JSON that was just written; any difference in the text would make it a
  // statement over another manifest.
  writeSampleStatement(manifestFile, release_tool::manifestJson(manifest), manifest, pki_);
}

void ReleaseWorld::installPrevious(const std::string& version, TestApp app) {
  makeSignedSampleApp(destination(), version, pki_, app);
}

std::vector<std::string> ReleaseWorld::headlessArguments(const std::string& origin) const {
  // The origin is given twice because the manifest's host and the archive's storage are separate
  // options that coincide here.
  return {"--origin",
          origin,
          "--storage",
          origin,
          "--team",
          std::string(testTeamIdentifier),
          "--anchor",
          (folder_ / "tls/anchor.pem").string(),
          "--ca",
          authority_.certificateFile().string(),
          "--applications",
          applications().string(),
          "--desktop-entries",
          desktopEntries().string()};
}

InstallerEnvironment ReleaseWorld::environment(MainThread& mainThread,
                                               const std::string& origin) const {
  ::setenv("TMPDIR", temporary().c_str(), 1);
  InstallerEnvironment environment = makeTestEnvironment(folder_, mainThread);
  environment.settings.productionOrigin = origin;
  environment.settings.storageBaseUrl = origin;
  environment.settings.codeSigningAnchorPem = pki_.rootPem;
  environment.settings.extraTrustFile = authority_.certificateFile();
  environment.settings.applicationsFolder = applications();
  environment.settings.desktopEntryFolder = desktopEntries();
  environment.settings.policyCheckerPath = policyChecker();
  // Only copies started from this world count: other tests on the machine start their own.
  environment.system.countRunningApplications =
      [world = folder_.path()](std::string_view identifier, const std::filesystem::path&) {
        // The world's path is captured by value, so the function does not depend on the world
        // object. The folder it is passed is ignored; the world's folder is what limits the count.
        std::size_t count = 0;
        for (const pid_t process : processesRunningFrom(world)) {
          // Each step may come up empty, for instance when the process has ended or its program
          // lies outside a bundle; such a process is not counted.
          const auto executable = platform::processExecutable(process);
          const auto bundle = executable ? platform::enclosingBundle(*executable) : std::nullopt;
          const auto opened = bundle ? platform::Bundle::open(*bundle) : std::nullopt;
          if (opened && opened->bundleIdentifier() == identifier) {
            ++count;
          }
        }
        return count;
      };
  return environment;
}

std::filesystem::path zipFolder(const std::filesystem::path& folder,
                                const std::filesystem::path& zip, bool store) {
  std::vector<std::string> arguments = {"--format", "zip"};
  if (store) {
    // Placed before -cf and the folder, and left out otherwise, which leaves the compression to
    // bsdtar's default.
    arguments.insert(arguments.end(), {"--options", "zip:compression=store"});
  }
  // With -C and "." the entries are relative to the folder, so neither its own name nor its path
  // gets into the archive.
  arguments.insert(arguments.end(), {"-cf", zip.string(), "-C", folder.string(), "."});
  platform::runTool("/usr/bin/bsdtar", arguments, false);
  return zip;
}

}  // namespace corvane::testing
