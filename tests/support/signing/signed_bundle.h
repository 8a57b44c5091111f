// Real signed fixture bundles: a development PKI made when the test runs, a bundle with an
// Info.plist and a real executable, and the project's own signer. Typical use:
//
//   const auto pki = testing::makeTestPki();                 // team "TESTTEAM01"
//   testing::makeBundle(folder / "Corvane.app", [](auto& bundle) { bundle.version = "2.0.0"; });
//   testing::signBundle(folder / "Corvane.app", pki);        // as "app.corvane.desktop"
//   environment.settings.codeSigningAnchorPem = pki.rootPem;
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/codesign/development_pki.h"
#include "tools/codesign/signer.h"

namespace corvane::testing {

// A development PKI whose leaf names `team` (by default the test environment's team).
codesign::DevelopmentPki makeTestPki(std::string_view team = "TESTTEAM01");
codesign::DevelopmentPki makeTestPki(const codesign::DevelopmentPkiOptions& options);

// A new release-statement leaf under the PKI's intermediate, as the identity that signs with it.
codesign::SigningIdentity statementSigner(const codesign::DevelopmentPki& pki);
// The same for a code-signing leaf, the role that must not sign statements.
codesign::SigningIdentity codeSigner(const codesign::DevelopmentPki& pki);

struct BundleContents {
  std::optional<std::string> identifier = "app.corvane.desktop";  // CFBundleIdentifier
  std::optional<std::string> version = "1.0.0";                   // CFBundleVersion
  std::optional<std::string> shortVersion = "1.0.0";              // CFBundleShortVersionString
  std::optional<std::string> executableName = "Corvane";          // CFBundleExecutable
  std::optional<std::string> executable;  // its bytes; nothing: the fixture program
  // More files, by path relative to the bundle, with their content.
  std::map<std::string, std::string> files = {
      {"Contents/Resources/en.lproj/Localizable.strings", "\"hello\" = \"Hello\";\n"}};
};

// Writes the bundle folder `bundle` (which must not exist): Contents/Info.plist (XML), the
// executable in Contents/MacOS (mode 0755) when a name is given, and the extra files (0644;
// folders 0755).
void makeBundle(const std::filesystem::path& bundle, const BundleContents& contents = {});
// The same, with the default contents changed by `adjust` first.
void makeBundle(const std::filesystem::path& bundle,
                const std::function<void(BundleContents&)>& adjust);

// Signs `bundle` in place with the PKI's leaf under `identifier`, nested bundles first.
void signBundle(const std::filesystem::path& bundle, const codesign::DevelopmentPki& pki,
                std::string_view identifier = "app.corvane.desktop");

}  // namespace corvane::testing
