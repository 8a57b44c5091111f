#include <exception>

#include "engine/installer.h"
#include "engine/verification/code_requirement.h"
#include "foundation/failure.h"
#include "platform/codesign/code_signature.h"

namespace corvane {

void MacInstaller::verifyCodeIdentity(const std::filesystem::path& bundle) const {
  const Settings& settings = environment().settings;
  const std::string requirement = appCodeRequirement(settings.teamIdentifier);
  try {
    platform::verifyCodeSignature(bundle, settings.codeSigningAnchorPem, requirement);
  } catch (const std::exception&) {
    // Why the signature does not hold (a missing bundle, a changed file, a foreign team, a
    // requirement that does not compile) is the verifier's detail; the installer only needs to
    // know that this copy is not proven to be the publisher's.
    throwFailure(InstallerFailure::failed);
  }
}

}  // namespace corvane
