// Releases of the sample desktop app for tests: a copy of one of the sample app bundles the tests
// are built with, both version keys set to the release's version, signed with a test PKI, and
// published with the release tool into a release tree that a ReleaseServer serves.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/architecture.h"
#include "platform/system/current_architecture.h"
#include "tests/support/apps/sample_apps.h"
#include "tools/codesign/development_pki.h"
#include "tools/release/release_package.h"

namespace corvane::testing {

// Writes a signed copy of the sample app `app` to `destination` (a path ending in "Corvane.app"
// that does not exist yet) with CFBundleShortVersionString and CFBundleVersion set to `version`.
// `adjust`, when given, changes the copy (adds or rewrites files) before it is signed.
void makeSignedSampleApp(const std::filesystem::path& destination, const std::string& version,
                         const codesign::DevelopmentPki& pki,
                         TestApp app = TestApp::recordsArguments,
                         const std::function<void(const std::filesystem::path&)>& adjust = {});

struct SampleRelease {
  std::string version;
  std::string storage;  // the storage base URL the manifest names
  TestApp app = TestApp::recordsArguments;
  MacArchitecture architecture = platform::currentArchitecture();
  std::string teamIdentifier = "TESTTEAM01";  // the team the PKI's leaf names
  // The release statement of the manifest, signed by a statement leaf of the PKI; none
  // when false.
  bool statement = true;
  release_tool::StatementTerms statementTerms;
  // Changes the app's copy before it is signed; nothing: the sample app as built.
  std::function<void(const std::filesystem::path& app)> adjustApp = {};
};

// Builds the signed app in `workFolder`/<version>/Corvane.app and publishes it into `tree`.
release_tool::PublishedRelease publishSampleRelease(const std::filesystem::path& tree,
                                                    const std::filesystem::path& workFolder,
                                                    const codesign::DevelopmentPki& pki,
                                                    const SampleRelease& release);

// Signs a statement over `manifestJson` (the bytes served) for `manifest` with a statement leaf
// of `pki` and writes it at the manifest's digest in the tree; returns its bytes.
std::string writeSampleStatement(const std::filesystem::path& manifestFile,
                                 const std::string& manifestJson, const InstallerManifest& manifest,
                                 const codesign::DevelopmentPki& pki,
                                 const release_tool::StatementTerms& terms = {});

}  // namespace corvane::testing
