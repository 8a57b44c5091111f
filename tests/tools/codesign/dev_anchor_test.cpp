/*
 * Checks that the anchor certificate in the build's settings is, byte for byte, the root of the
 * PKI at CORVANE_DEV_PKI, and that a bundle signed with that PKI's leaf passes verification under
 * those settings.
 */
#include <gtest/gtest.h>

#include "engine/verification/code_requirement.h"
#include "foundation/settings.h"
#include "platform/codesign/code_signature.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tools/codesign/signer.h"

namespace corvane {
namespace {

const std::filesystem::path devPki = CORVANE_DEV_PKI;

TEST(DevelopmentAnchor, IsTheRootOfTheBuildsPki) {
  const Settings settings = buildSettings();
  EXPECT_EQ(settings.codeSigningAnchorPem, testing::readFile(devPki / "root.pem"));

  // What the demo and release tooling sign with verifies in the programs this build makes.
  testing::TemporaryDirectory folder;
  testing::makeBundle(folder / "Corvane.app");
  codesign::signBundle(folder / "Corvane.app",
                       codesign::SigningIdentity::load(devPki / "leaf.key", devPki / "chain.pem"),
                       "app.corvane.desktop");
  // The team also comes from the settings, so a leaf issued for another team fails here even when
  // the root matches.
  EXPECT_NO_THROW(platform::verifyCodeSignature(folder / "Corvane.app",
                                                settings.codeSigningAnchorPem,
                                                appCodeRequirement(settings.teamIdentifier)));
}

}  // namespace
}  // namespace corvane
