#include <exception>

#include "engine/verification/code_requirement.h"
#include "platform/codesign/code_signature.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {

// The installer's own test: the chain must end at the anchor, and the signature must satisfy the
// desktop app's code requirement for the team, nested code and every file included.
platform::CodeSignatureSummary checkAppSignature(const std::filesystem::path& app,
                                                 const std::string& anchorPem,
                                                 const std::string& teamIdentifier) {
  if (anchorPem.empty()) {
    throw ReleaseError("no code-signing anchor to check " + app.string() + " against");
  }
  try {
    return platform::verifyCodeSignature(app, anchorPem, appCodeRequirement(teamIdentifier));
  } catch (const std::exception& error) {
    throw ReleaseError(app.string() + ": the code signature is not valid: " + error.what() +
                       " (checked against the anchor " + platform::certificateSubject(anchorPem) +
                       " and team " + teamIdentifier +
                       "; use --anchor and --team for another publisher's root)");
  }
}

}  // namespace corvane::release_tool
