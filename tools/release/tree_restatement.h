// Signing the statements of a release tree again without touching its archives or manifests:
// a fresh validity, a longer revocation list, or the publisher's permission to go back to an
// older version.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/codesign/signer.h"
#include "tools/release/statement_signing.h"

namespace corvane::release_tool {

struct RestateRequest {
  std::filesystem::path tree;
  const codesign::SigningIdentity* signer = nullptr;
  // The anchor the tree's current statements must chain to, for their revocation lists to be
  // carried on.
  std::string anchorPem;
  StatementTerms terms;  // revokedSigners: the leaves to add to the list
  // Revoke even the leaf that signs a current release of the tree.
  bool force = false;
};

struct RestatedManifest {
  std::filesystem::path statementFile;
  ReleaseStatement statement;
};

// The revocation lists of the tree's current statements, together. Each must verify under
// `anchorPem` (a list that cannot be read is never dropped without a word); throws ReleaseError.
std::vector<std::string> currentRevocations(const std::filesystem::path& tree,
                                            const std::string& anchorPem);

// Rewrites the statement of every family's current manifest in the tree, at that manifest's
// digest (statementFileFor()); the statements of earlier manifests are left to expire. Each
// carries the union of the revocation lists of the tree's current statements and the request's.
// Throws ReleaseError when the tree holds no manifest, a manifest is not one, a current statement
// does not verify, the list would revoke the leaf that signs a current release (unless `force`),
// or the statement leaf does not chain to the anchor now. A statement leaf that expires before
// the statements would shortens them; `warnings` gets what the publisher should know.
std::vector<RestatedManifest> restateTree(const RestateRequest& request,
                                          std::vector<std::string>* warnings = nullptr);

}  // namespace corvane::release_tool
