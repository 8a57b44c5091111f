#include "tools/release/release_package.h"

namespace corvane::release_tool {

// Publishing refuses every app until this build carries the code-signature verifier: an archive
// whose signature nobody checked is never published.
void checkAppSignature(const std::filesystem::path& app, const std::string& /*anchorPem*/,
                       const std::string& /*teamIdentifier*/) {
  throw ReleaseError(app.string() +
                     ": cannot check the code signature, this build has no signature verifier");
}

}  // namespace corvane::release_tool
