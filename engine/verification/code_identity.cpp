#include <exception>

#include "engine/verification/application_verification.h"
#include "engine/verification/code_requirement.h"
#include "foundation/failure.h"
#include "platform/codesign/code_signature.h"

namespace corvane {

platform::CodeSignatureSummary verifyCodeIdentity(const std::filesystem::path& bundle,
                                                  const Settings& settings) {
  const std::string requirement = appCodeRequirement(settings.teamIdentifier);
  try {
    return platform::verifyCodeSignature(bundle, settings.codeSigningAnchorPem, requirement);
  } catch (const std::exception& error) {
    // Why the signature does not hold (a missing bundle, a changed file, a foreign team, a
    // requirement that does not compile) is the verifier's detail; to the installer it means
    // only that this copy is not proven to be the publisher's. The detail goes to the log.
    throwFailure(InstallerFailure::failed,
                 "the code signature of " + bundle.string() + " does not hold: " + error.what());
  }
}

}  // namespace corvane
