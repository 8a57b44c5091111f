#include <exception>

#include "engine/verification/application_verification.h"
#include "engine/verification/code_requirement.h"
#include "foundation/failure.h"
#include "platform/codesign/code_signature.h"

namespace corvane {

namespace {

platform::CodeSignatureSummary verifyIdentity(const std::filesystem::path& bundle,
                                              const Settings& settings,
                                              platform::LeafExpiry expiry) {
  const std::string requirement = appCodeRequirement(settings.teamIdentifier);
  try {
    return platform::verifyCodeSignature(bundle, settings.codeSigningAnchorPem, requirement,
                                         expiry);
  } catch (const std::exception& error) {
    // Why the signature does not hold (a missing bundle, a changed file, a foreign team, a
    // requirement that does not compile) is the verifier's detail; to the installer it means
    // only that this copy is not proven to be the publisher's. The detail goes to the log.
    throwFailure(InstallerFailure::failed,
                 "the code signature of " + bundle.string() + " does not hold: " + error.what());
  }
}

}  // namespace

platform::CodeSignatureSummary verifyCodeIdentity(const std::filesystem::path& bundle,
                                                  const Settings& settings) {
  return verifyIdentity(bundle, settings, platform::LeafExpiry::refused);
}

void verifyInstalledSignature(const std::filesystem::path& bundle, const Settings& settings) {
  try {
    platform::verifyRecordedSignature(bundle, settings.codeSigningAnchorPem,
                                      appCodeRequirement(settings.teamIdentifier),
                                      platform::LeafExpiry::accepted);
  } catch (const std::exception& error) {
    throwFailure(InstallerFailure::failed,
                 "the signature of " + bundle.string() + " does not hold: " + error.what());
  }
}

void verifyInstalledCodeIdentity(const std::filesystem::path& bundle, const Settings& settings) {
  verifyIdentity(bundle, settings, platform::LeafExpiry::accepted);
}

}  // namespace corvane
