/*
 * Surveys the current release of each processor family, either from a tree on disk or from a
 * running origin. Both entry points fill one ReleaseStatus: for each family they make a
 * FamilyReport that writes lines, problems and warnings into it, so a bad date or signature is
 * recorded and the survey goes on. Finding no release at all ends in a ReleaseError instead. The
 * statement has to be reported before the app's signer, because the signer is checked against the
 * revocation list read from it.
 */
#include "tools/release/release_status.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/codesign/signed_statement.h"
#include "platform/crypto/sha256.h"
#include "platform/url/session_configuration.h"
#include "platform/url/url_loading_error.h"
#include "release/manifest_request.h"
#include "release/manifest_session.h"
#include "release/release_layout.h"
#include "release/release_statement.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"
#include "tools/release/tree_releases.h"

namespace corvane::release_tool {
namespace {

namespace fs = std::filesystem;

// A failure to open counts as absent, so an unreadable file and a missing one look the same to the
// caller. An empty file still yields an empty string.
std::optional<std::string> readIfPresent(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One family's listing, and the judgement of each date and signer in it.
class FamilyReport {
 public:
  FamilyReport(ReleaseStatus& status, std::string family, std::chrono::days warnWithin,
               std::chrono::sys_seconds now)
      : status_(status), family_(std::move(family)), warnWithin_(warnWithin), now_(now) {}

  void line(const std::string& text) { status_.lines.push_back("  " + text); }
  void problem(const std::string& text) { status_.problems.push_back(family_ + ": " + text); }

  // A deadline: past is a problem, near a warning.
  void deadline(const std::string& what, std::chrono::sys_seconds when) {
    // The moment of expiry itself already counts as expired.
    if (when <= now_) {
      problem(what + " expired at " + formatUtcTime(when));
    } else if (when - now_ <= warnWithin_) {
      // Rounds down: 36 hours left read as "in 1 days", and less than 24 hours as "in 0 days".
      // With warnWithin at 14 days, a date exactly 14 days off still warns and one a second later
      // does not.
      const auto days = std::chrono::floor<std::chrono::days>(when - now_).count();
      status_.warnings.push_back(family_ + ": " + what + " expires at " + formatUtcTime(when) +
                                 ", in " + std::to_string(days) + " days");
    }
  }

  // Lists and judges one statement. A failure to verify or decode adds one problem and returns,
  // which leaves revoked_ empty and the dates unjudged. A statement that verifies but covers
  // another manifest is still listed in full, and its deadlines and revocations still count.
  void statement(const std::string& signedStatement, const std::string& anchorPem,
                 const std::string& manifestBytes, const InstallerManifest& manifest) {
    platform::VerifiedStatement verified;
    ReleaseStatement content;
    try {
      verified = platform::verifySignedStatement(signedStatement, anchorPem);
      content = ReleaseStatement::decode(verified.content);
    } catch (const std::exception& error) {
      problem(std::string("the statement does not verify: ") + error.what());
      return;
    }
    line("statement: issued " + formatUtcTime(content.issued) + ", expires " +
         formatUtcTime(content.expires));
    line("statement signer: SHA-256 " + verified.signerSha256 + ", " + verified.signerSubject +
         ", expires " + formatUtcTime(verified.signerExpires));
    if (content.revokedSigners.empty()) {
      line("revoked signers: none");
    }
    for (const std::string& revoked : content.revokedSigners) {
      line("revoked signer: SHA-256 " + revoked);
    }
    line(std::string("allowDowngrade: ") + (content.allowDowngrade ? "true" : "false"));
    // All three must agree with the manifest. The digest ties the statement to the exact bytes, so
    // even one changed blank in the manifest is a mismatch.
    if (content.manifestSha256 != platform::sha256Hex(manifestBytes) ||
        content.version != manifest.version || content.architecture != manifest.arch) {
      problem("the statement is over another manifest (version " + content.version + " for " +
              content.architecture + ")");
    }
    deadline("the statement", content.expires);
    deadline("the statement signer " + verified.signerSubject, verified.signerExpires);
    revoked_ = content.revokedSigners;
  }

  // Must follow statement() on the same report: before it, or after a statement that failed to
  // verify, revoked_ is empty and no signer counts as revoked. The digests are compared as text,
  // so both must use the same letter case.
  void appSigner(const AppSigner& signer) {
    line("app signer: SHA-256 " + signer.sha256 + ", " + signer.subject + ", expires " +
         formatUtcTime(signer.expires));
    if (std::find(revoked_.begin(), revoked_.end(), signer.sha256) != revoked_.end()) {
      problem("the app's signer " + signer.subject + " is revoked by the statement");
    }
    deadline("the app signer " + signer.subject, signer.expires);
  }

 private:
  ReleaseStatus& status_;
  std::string family_;
  std::chrono::days warnWithin_;
  std::chrono::sys_seconds now_;
  std::vector<std::string> revoked_;
};

std::string archiveLine(const InstallerManifest& manifest) {
  return "archive: " + manifest.url.absoluteString() + ", " + std::to_string(manifest.sizeBytes) +
         " bytes, SHA-256 " + manifest.sha256;
}

}  // namespace

ReleaseStatus treeStatus(const fs::path& tree, const std::string& anchorPem,
                         std::chrono::days warnWithin, std::chrono::sys_seconds now) {
  const auto releases = currentReleases(tree);
  if (releases.empty()) {
    throw ReleaseError(tree.string() + " holds no manifest under " +
                       std::string(manifestEndpointFolder));
  }
  ReleaseStatus status;
  for (const CurrentRelease& release : releases) {
    const std::string family(release.architecture.rawValue());
    status.lines.push_back(family + ": version " + release.manifest.version);
    FamilyReport report(status, family, warnWithin, now);
    report.line(archiveLine(release.manifest));
    std::error_code error;
    // Cheapest test first: the file is hashed only when it exists and its size fits. A failed
    // file_size gives -1 after the cast, which differs from any real size, so it too ends in the
    // problem below.
    if (!fs::is_regular_file(release.archiveFile, error) ||
        static_cast<std::intmax_t>(fs::file_size(release.archiveFile, error)) !=
            release.manifest.sizeBytes ||
        platform::sha256HexOfFile(release.archiveFile) != release.manifest.sha256) {
      report.problem(release.archiveFile.string() + " is missing or not the manifest's archive");
    }
    const fs::path statementFile = statementFileFor(release.manifestFile, release.manifestBytes);
    if (const auto statement = readIfPresent(statementFile)) {
      report.statement(*statement, anchorPem, release.manifestBytes, release.manifest);
    } else {
      report.problem("no statement at " + statementFile.string());
    }
    // Tried even when the archive or the statement was found wanting. A ReleaseError becomes a
    // problem of this family; another type of exception leaves treeStatus, and the report is lost
    // with it.
    try {
      report.appSigner(appSignerOf(release, anchorPem));
    } catch (const ReleaseError& failure) {
      report.problem(failure.what());
    }
  }
  return status;
}

ReleaseStatus originStatus(const Url& origin, const Settings& settings,
                           std::chrono::days warnWithin, std::chrono::sys_seconds now) {
  ReleaseStatus status;
  const std::stop_token never;
  const auto configuration = platform::SessionConfiguration::ephemeral(settings.extraTrustFile);
  for (const MacArchitecture architecture : {MacArchitecture::arm64, MacArchitecture::x64}) {
    const std::string family(architecture.rawValue());
    FamilyReport report(status, family, warnWithin, now);
    ManifestSession session(configuration);
    // Filled inside the try and used after it. Both handlers go on to the next family, so it holds
    // a value from there on.
    std::optional<ManifestAnswer> answer;
    try {
      answer = session.fetch(origin, architecture, settings.storageBaseUrl, never);
    } catch (const InstallerFailureError& failure) {
      // A family the origin does not publish is no problem; any other refusal is.
      if (failure.reason().find("answered with status 404") == std::string::npos) {
        report.problem("the manifest is refused: " + failure.reason());
      }
      // Reached for a 404 as well, which then leaves neither a line nor a problem. The 404 is told
      // by the wording of the reason, so the searched text and that wording must stay in step.
      continue;
    } catch (const std::exception& error) {
      report.problem(std::string("the manifest cannot be fetched: ") + error.what());
      continue;
    }
    status.lines.push_back(family + ": version " + answer->manifest.version);
    report.line(archiveLine(answer->manifest));
    try {
      const std::string signedStatement = session.fetchStatement(*answer, never);
      report.statement(signedStatement, settings.codeSigningAnchorPem, answer->body,
                       answer->manifest);
    } catch (const InstallerFailureError& failure) {
      report.problem(failure.reason());
    } catch (const std::exception& error) {
      report.problem(std::string("the statement cannot be fetched: ") + error.what());
    }
    report.line("app signer: not fetched from an origin (corvane-check-release proves the app)");
  }
  // Both lists are empty only if both architectures were answered with 404, since the other paths
  // add a heading or a problem.
  if (status.lines.empty() && status.problems.empty()) {
    throw ReleaseError(origin.absoluteString() + " serves no manifest for arm64 or x64");
  }
  return status;
}

}  // namespace corvane::release_tool
