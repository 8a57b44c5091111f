// docs/publishing.md as a new publisher follows it after ./dev build: every `sh` block of the
// guide, in order, in one shell, with the settings the guide names pointed at a loopback host,
// this test's own certificate authority and folders of its own. Only blocks that change a
// system's web server ("# On the server, as root:") are left out. The guide's last steps build
// the installer for that origin, publish a release signed by a re-issued leaf and install it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codesign/code_signature.h"
#include "platform/system/current_architecture.h"
#include "tests/e2e/installed_state.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/sample_release.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* serverOnly = "# On the server, as root:";

// The guide's `sh` blocks, in order, without the fences.
std::vector<std::string> shellBlocks(const std::string& guide) {
  std::vector<std::string> blocks;
  std::istringstream lines(guide);
  std::string line;
  std::optional<std::string> block;
  while (std::getline(lines, line)) {
    if (!block && line == "```sh") {
      block.emplace();
    } else if (block && line == "```") {
      blocks.push_back(*block);
      block.reset();
    } else if (block) {
      *block += line + "\n";
    }
  }
  EXPECT_FALSE(block) << "a block is not closed";
  return blocks;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PublishingGuide, PublishesAndInstallsAReleaseSignedByAReissuedLeaf) {
  const fs::path source = CORVANE_SOURCE_DIR;
  // The guide's tools are the dev build's; in another build tree they may be missing or stale.
  if (fs::weakly_canonical(CORVANE_BINARY_DIR) != fs::weakly_canonical(source / "build/dev")) {
    GTEST_SKIP() << "the guide runs the tools of build/dev; this is " << CORVANE_BINARY_DIR;
  }
  TemporaryDirectory folder;
  const TestCertificateAuthority authority(folder / "tls");
  const ServerCredentials server = authority.issueServerCertificate({"127.0.0.1", "localhost"});
  const std::uint16_t port = freeLoopbackPort();
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  const fs::path publisher = folder / "publisher";
  const fs::path applications = folder / "Applications";
  fs::create_directories(applications);
  fs::create_directories(folder / "home");
  fs::create_directories(folder / "tmp");
  // The publisher's two builds of the app; the guide signs them itself, over this signature.
  const auto throwaway = makeTestPki("THROWAWAY1");
  makeSignedSampleApp(folder / "app-1/Corvane.app", "1.0.0", throwaway, TestApp::window);
  makeSignedSampleApp(folder / "app-2/Corvane.app", "1.2.0", throwaway, TestApp::window);

  const std::string guide = readAll(source / "docs/publishing.md");
  std::string script = "set -euo pipefail\n";
  int run = 0;
  for (const std::string& block : shellBlocks(guide)) {
    if (block.rfind(serverOnly, 0) == 0) {
      continue;
    }
    script += "echo '--- guide block " + std::to_string(++run) + "'\n" + block;
  }
  ASSERT_GE(run, 8) << "the guide's blocks were not found";

  const std::vector<std::string> settings = {
      "SRC=" + source.string(),
      "PUBLISHER=" + publisher.string(),
      "NAME=Ørsted & O'Brien Guide Publisher",
      "TEAM=GUIDETEAM1",
      "SERVER_NAME=127.0.0.1",
      "ORIGIN=" + origin,
      "PREVIEW=https://localhost:" + std::to_string(port),
      "STORAGE=" + origin,
      "ARCH=" + std::string(platform::currentArchitecture().rawValue()),
      "APP=" + (folder / "app-1/Corvane.app").string(),
      "VERSION=1.0.0",
      "NEXT_APP=" + (folder / "app-2/Corvane.app").string(),
      "NEXT_VERSION=1.2.0",
      // Kept between runs, so that the installer is rebuilt only where the settings changed.
      "INSTALLER_BUILD=" + std::string(CORVANE_BINARY_DIR) + "/guide-installer",
      // The folder the guide publishes to, which does not exist yet and which it serves from.
      "SERVED=" + (folder / "server/srv/corvane/tree").string(),
      "APPLICATIONS=" + applications.string(),
      "EXTRA_TRUST=" + authority.certificateFile().string(),
      "TLS_CERT=" + server.certificate.string(),
      "TLS_KEY=" + server.privateKey.string(),
      "LISTEN=127.0.0.1:" + std::to_string(port),
      "HOME=" + (folder / "home").string(),
      "TMPDIR=" + (folder / "tmp").string(),
      "QT_QPA_PLATFORM=offscreen",
      "LANG=C.UTF-8",
  };
  ProgramLaunch launch;
  launch.command = {"/bin/bash", "-c", script};
  launch.environment = environmentWith(
      settings, {"DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES"});
  launch.outputFile = folder / "guide.log";
  launch.ownProcessGroup = true;
  int status = -1;
  {
    SpawnedProgram shell(launch);
    status = shell.finish(std::chrono::minutes(50));
  }
  const std::string log = readAll(folder / "guide.log");
  // The local server of the guide, had it stopped before its last block.
  if (const std::string pid = readAll(publisher / "serve/nginx.pid"); !pid.empty()) {
    ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
  }
  stopProcessesBelow(folder.path());
  ASSERT_EQ(status, 0) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  // Both publishes went in order, archives, then statements, then the manifest; the second kept
  // the first release's archive, which was there with the same bytes.
  std::vector<std::vector<std::string>> publishes;
  std::istringstream logLines(log);
  std::string line;
  int previousRank = 3;
  while (std::getline(logLines, line)) {
    const bool put = line.rfind("put ", 0) == 0;
    if (!put && line.rfind("keep ", 0) != 0) {
      continue;
    }
    const std::string kind =
        line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
    const int rank = kind == "archive" ? 0 : kind == "statement" ? 1 : 2;
    // A publish starts where the kinds go back to an earlier one.
    if (rank < previousRank) {
      publishes.emplace_back();
    }
    previousRank = rank;
    publishes.back().push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  }
  EXPECT_EQ(publishes,
            (std::vector<std::vector<std::string>>{
                {"put archive", "put statement", "put manifest"},
                {"keep archive", "put archive", "put statement", "put statement", "put manifest"}}))
      << log;

  // Both checks held: the first release, then the one signed by the re-issued leaf.
  std::size_t checks = 0;
  for (auto at = log.find("result ok\n"); at != std::string::npos;
       at = log.find("result ok\n", at + 1)) {
    ++checks;
  }
  EXPECT_EQ(checks, 2u) << log;
  // The installed app is the next release, signed exactly as the guide signed it with leaf-2.
  const fs::path installed = applications / "Corvane.app";
  EXPECT_EQ(bundleVersion(installed), "1.2.0");
  const fs::path signedBuild = publisher / "builds/1.2.0/Corvane.app";
  for (const auto& entry : fs::directory_iterator(signedBuild / "Contents/_CodeSignature")) {
    EXPECT_EQ(readAll(installed / "Contents/_CodeSignature" / entry.path().filename()),
              readAll(entry.path()))
        << entry.path().filename();
  }
  const std::string root = readAll(publisher / "pki/root.pem");
  EXPECT_NO_THROW(platform::verifyCodeSignature(
      installed, root,
      "identifier \"app.corvane.desktop\" and anchor apple generic and "
      "certificate leaf[subject.OU] = \"GUIDETEAM1\""));
  // The re-issued leaf is not the first one, and both name the publisher: a space, an ampersand,
  // an apostrophe and a letter beyond ASCII survive into the certificates unchanged.
  EXPECT_NE(readAll(publisher / "leaf-2/leaf.pem"), readAll(publisher / "pki/leaf.pem"));
  const auto summary = platform::describeCodeSignature(installed);
  ASSERT_FALSE(summary.certificateSubjects.empty());
  EXPECT_EQ(summary.certificateSubjects.front(),
            "CN=Ørsted & O'Brien Guide Publisher Signing: GUIDETEAM1,OU=GUIDETEAM1,"
            "O=Ørsted & O'Brien Guide Publisher");
  // The issuing keys were made, and kept private.
  for (const char* key : {"root.key", "intermediate.key", "leaf.key"}) {
    EXPECT_EQ(fs::status(publisher / "pki" / key).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << key;
  }
}

}  // namespace
}  // namespace corvane::testing
