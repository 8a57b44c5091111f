/*
 * Signs new statements for the current manifests of a tree while keeping the revocations it
 * already carries. restateTree first gathers the old lists through currentRevocations and adds the
 * request's, then checks the joined list against the signers of the current apps. Next it fits the
 * terms to the statement key, signs a statement per manifest in memory, and finally writes them.
 * The order matters: the checks and the signing can throw, and they all come before the first
 * write.
 */
#include "tools/release/tree_restatement.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/codesign/signed_statement.h"
#include "release/release_layout.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"
#include "tools/release/tree_releases.h"

namespace corvane::release_tool {
namespace {

// Absence gives nullopt, while a file that cannot be examined or opened throws. Callers take
// nullopt as "no list here", so a permission problem reported that way would silently drop
// revocations. An empty file counts as present.
std::optional<std::string> readIfPresent(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    // exists() returns false in both cases; a path that is simply missing leaves `error` clear.
    if (error) {
      throw ReleaseError("cannot look at " + path.string() + ": " + error.message());
    }
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    throw ReleaseError("cannot read " + path.string());
  }
  return text.str();
}

}  // namespace

std::vector<std::string> currentRevocations(const std::filesystem::path& tree,
                                            const std::string& anchorPem) {
  std::vector<std::string> revoked;
  for (const MacArchitecture architecture : {MacArchitecture::arm64, MacArchitecture::x64}) {
    const std::filesystem::path manifestFile = tree / manifestEndpoint(architecture);
    const auto manifestBytes = readIfPresent(manifestFile);
    if (!manifestBytes) {
      continue;
    }
    // A tree written before statements were addressed by the manifest's digest keeps its list in
    // the one statement beside the manifest.
    std::filesystem::path statementFile = statementFileFor(manifestFile, *manifestBytes);
    auto current = readIfPresent(statementFile);
    // The older file is consulted only when the one named by the digest is absent, so the two are
    // not merged. If neither exists, this family adds nothing.
    if (!current) {
      statementFile = earlierStatementFileFor(manifestFile);
      current = readIfPresent(statementFile);
    }
    if (!current) {
      continue;
    }
    try {
      // Decoding works on the content that verification hands back, so a list is carried on only
      // from a statement signed under the anchor.
      const auto verified = platform::verifySignedStatement(*current, anchorPem);
      const auto statement = ReleaseStatement::decode(verified.content);
      // Duplicates are kept: lists {a, b} for arm64 and {b} for x64 give a, b, b. statementFor
      // removes them later.
      revoked.insert(revoked.end(), statement.revokedSigners.begin(),
                     statement.revokedSigners.end());
    } catch (const std::exception& error) {
      // Its revocation list would otherwise be lost without a word.
      throw ReleaseError("cannot carry on the revocation list of " + statementFile.string() + ": " +
                         error.what() + " (remove it and give each revoked leaf with --revoke)");
    }
  }
  return revoked;
}

std::vector<RestatedManifest> restateTree(const RestateRequest& request,
                                          std::vector<std::string>* warnings) {
  if (request.signer == nullptr) {
    throw ReleaseError("no statement key to sign with");
  }
  std::vector<std::string> revoked = currentRevocations(request.tree, request.anchorPem);
  // Adds to the tree's list and cannot shorten it: a leaf revoked earlier stays revoked even if
  // the request does not name it.
  revoked.insert(revoked.end(), request.terms.revokedSigners.begin(),
                 request.terms.revokedSigners.end());
  const std::vector<CurrentRelease> found = currentReleases(request.tree);
  if (found.empty()) {
    throw ReleaseError(request.tree.string() + " holds no manifest under " +
                       std::string(manifestEndpointFolder));
  }
  // A list that revokes the leaf of a current release makes every installation of it fail.
  if (!revoked.empty()) {
    std::string refused;
    std::string leaf;
    for (const CurrentRelease& release : found) {
      std::error_code error;
      // Statements need only the manifest, so a missing archive does not stop the restatement; it
      // only leaves this check undone.
      if (!std::filesystem::is_regular_file(release.archiveFile, error)) {
        if (warnings != nullptr) {
          warnings->push_back("the archive of " + describe(release) + " is not in the tree (" +
                              release.archiveFile.string() +
                              "): whether the list revokes its app's signer is not checked");
        }
        continue;
      }
      const AppSigner signer = appSignerOf(release, request.anchorPem);
      if (std::find(revoked.begin(), revoked.end(), signer.sha256) != revoked.end()) {
        // Names pile up across families, as in "2.0.0 for arm64, 2.0.0 for x64", so the publisher
        // sees all affected releases in one message.
        refused += (refused.empty() ? "" : ", ") + describe(release);
        leaf = "SHA-256 " + signer.sha256 + ", subject " + signer.subject;
      }
    }
    if (!refused.empty() && !request.force) {
      throw ReleaseError("the list would revoke the leaf that signs the current release " +
                         refused + " (" + leaf +
                         "): every installation of it would fail. Publish a release signed by "
                         "a new leaf first, or give --force");
    }
    if (!refused.empty() && warnings != nullptr) {
      warnings->push_back("--force: the current release " + refused +
                          " is signed by a revoked leaf; installers will refuse it");
    }
  }

  // Runs before any signing, because the expiry it may set has to be part of the signed content.
  const SignerTerms checked = termsForSigner(*request.signer, request.anchorPem, request.terms);
  if (checked.warning && warnings != nullptr) {
    warnings->push_back(*checked.warning);
  }
  StatementTerms terms = checked.terms;
  // request.terms held only the leaves to add; the joined list replaces them here. `revoked` is
  // moved from and must not be read after this.
  terms.revokedSigners = std::move(revoked);
  // Everything is signed before anything is written, so a failure leaves the tree as it was.
  std::vector<std::pair<RestatedManifest, std::string>> signed_;
  // The same terms serve each entry, so the families share issue time, expiry and revocations and
  // differ in digest, version and architecture. The digest and the file name both come from the
  // bytes read earlier, not from a second read.
  for (const CurrentRelease& entry : found) {
    RestatedManifest restated{statementFileFor(entry.manifestFile, entry.manifestBytes),
                              statementFor(entry.manifestBytes, entry.manifest, terms)};
    std::string der = signReleaseStatement(restated.statement, *request.signer);
    signed_.emplace_back(std::move(restated), std::move(der));
  }
  std::vector<RestatedManifest> written;
  for (auto& [restated, der] : signed_) {
    std::error_code error;
    // A folder that already exists is not an error, so restating over an existing statement passes
    // through here too.
    std::filesystem::create_directories(restated.statementFile.parent_path(), error);
    if (error) {
      throw ReleaseError("cannot create " + restated.statementFile.parent_path().string() + ": " +
                         error.message());
    }
    replaceFile(restated.statementFile, der);
    // Moved only after the write, as the path is needed until then; the result lists statements
    // that are in place.
    written.push_back(std::move(restated));
  }
  return written;
}

}  // namespace corvane::release_tool
