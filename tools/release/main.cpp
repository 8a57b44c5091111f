// corvane-release: publishes a signed "Corvane.app" as a release into a release tree, writes the
// site configuration a system web server serves a tree with, and serves a tree locally.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/build_config.h"
#include "foundation/settings.h"
#include "release/release_statement.h"
#include "tools/release/folder_destination.h"
#include "tools/release/object_store_destination.h"
#include "tools/release/publication.h"
#include "tools/release/publication_plan.h"
#include "tools/release/release_package.h"
#include "tools/release/release_status.h"
#include "tools/release/release_tree.h"
#include "tools/release/served_tree_config.h"
#include "tools/release/site_config.h"
#include "tools/release/store_credentials.h"
#include "tools/release/tree_restatement.h"

namespace {

// This must stay a string literal: its data() is handed to fputs() and to %s, which need the
// terminating null byte that a string_view does not promise. The text also repeats values set in
// code, such as the 7 days and the exit status 3 in status(), so they have to change together.
constexpr std::string_view usage =
    "usage: corvane-release package --app APP --version VERSION --arch arm64|x64\n"
    "                               --storage URL --out DIR [--anchor PEM] [--team ID]\n"
    "                               --statement-key KEY --statement-chain PEM [--valid-for DAYS]\n"
    "                               [--allow-downgrade]\n"
    "       corvane-release restate --tree DIR --statement-key KEY --statement-chain PEM\n"
    "                               [--valid-for DAYS] [--revoke CERT.pem ...] "
    "[--allow-downgrade]\n"
    "                               [--issued TIME] [--anchor PEM] [--force]\n"
    "       corvane-release status --tree DIR | --origin URL [--storage URL] [--ca PEM]\n"
    "                              [--anchor PEM] [--warn-days DAYS]\n"
    "       corvane-release publish --tree DIR --to FOLDER|s3://BUCKET[/PREFIX] [--dry-run]\n"
    "                               [--endpoint URL] [--region REGION] [--credentials FILE]\n"
    "                               [--ca PEM] [--public-read]\n"
    "       corvane-release nginx-site|apache-site|lighttpd-site --tree DIR --server-name NAME\n"
    "                             --cert PEM --key PEM [--listen [ADDRESS:]PORT] [--root PATH]\n"
    "       corvane-release serve --root DIR --listen ADDRESS:PORT [--listen ...]\n"
    "                             --certificate PEM --key PEM --state DIR\n"
    "                             [--archive-rate RATE] [--manifest-rate RATE]\n"
    "       corvane-release --help | --version\n"
    "\n"
    "package: packs APP (a signed Corvane.app) into\n"
    "  DIR/desktop/releases/VERSION/mac/ARCH/Corvane-ARCH.zip and writes its manifest to\n"
    "  DIR/api/desktop/install/v2/mac/ARCH, then prints the manifest. The app must be signed "
    "under\n"
    "  the anchor certificate PEM for team ID (default: this build's); use --anchor and --team "
    "for\n"
    "  another publisher's root. The executable must be built for exactly ARCH, and VERSION must\n"
    "  equal both CFBundleShortVersionString and CFBundleVersion. An archive already published\n"
    "  for VERSION is never replaced: publish a re-signed app as a new version.\n"
    "  Before the manifest goes its release statement (the manifest's path plus .statements/\n"
    "  and the manifest's SHA-256), signed with the release-statement leaf KEY and its chain PEM\n"
    "  (leaf first), valid for DAYS (default 30). Earlier manifests' statements stay.\n"
    "  Refused before anything is written: an app signed by a leaf the tree's statements revoke;\n"
    "  a VERSION older than the tree's current one for ARCH, unless --allow-downgrade, which\n"
    "  also lets installers replace a newer installed copy with it; a statement leaf whose chain\n"
    "  does not end at the anchor or is not valid now. A statement leaf that expires before DAYS\n"
    "  is over ends the statement at its own expiry, with a warning.\n"
    "restate: signs the statement of every family's manifest in the tree DIR again, valid for\n"
    "  DAYS from TIME (RFC 3339 UTC, default now), without touching archives or manifests. Each\n"
    "  carries the revocation lists of the current statements (which must verify under the\n"
    "  anchor) and every CERT.pem given with --revoke. --allow-downgrade lets installers replace\n"
    "  a newer installed copy with these releases. Refused: --revoke of a release-statement leaf\n"
    "  (revocation names app signers; a new statement leaf is the answer to a leaked one), and a\n"
    "  list that revokes the leaf signing a current release of the tree, unless --force.\n"
    "status: lists, per family of the tree DIR (or of what the origin URL serves, fetched as the\n"
    "  installer does; --storage as the manifest must name it, default URL), the current version,\n"
    "  the archive, the statement's times, the signers of the app (from the tree only) and of\n"
    "  the statement with their expiry, the revoked signers and allowDowngrade. Exits 0; 3 when\n"
    "  something expires within DAYS (default 7); 1 when something is already invalid.\n"
    "publish: copies the tree DIR to where it is served, archives first, then statements, then\n"
    "  manifests, so that no installer meets a manifest before what it names. An archive already\n"
    "  there with the same bytes is not sent again; one there with other bytes is refused before\n"
    "  anything is written. FOLDER (made when missing) gets each file written beside its name,\n"
    "  made durable, then renamed into place. s3://BUCKET[/PREFIX] PUTs each object, path-style,\n"
    "  to the S3-compatible store at the https URL (region default us-east-1), signed with the\n"
    "  key from FILE (aws_access_key_id and aws_secret_access_key in [default], mode 0600) or\n"
    "  from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, each with its Content-Type and\n"
    "  Cache-Control; --public-read sends x-amz-acl: public-read for stores whose objects are\n"
    "  private by default; --ca trusts PEM's authorities instead of the system's. --dry-run\n"
    "  looks at what is there and prints what would be sent, in order, sending nothing.\n"
    "nginx-site, apache-site, lighttpd-site: print the site configuration for the system's web\n"
    "  server to serve the tree DIR as NAME over TLS on PORT (default 443), from PATH on the\n"
    "  server (default: DIR, which is checked here): the manifest as JSON\n"
    "  with Cache-Control no-cache, statements as application/pkcs7-mime cached for 5 minutes,\n"
    "  archives cached for a year as immutable, nothing compressed.\n"
    "serve: for local use only (a test or a demonstration, never production): runs nginx in the "
    "foreground, serving the tree DIR over TLS on each ADDRESS:PORT\n"
    "  (127.0.0.1:47801, [::1]:47801); its configuration, pid file and logs go to the state DIR.\n"
    "  RATE limits what one connection is sent per second (nginx's limit_rate: 48k, 200).\n";

// Flags with one value each; `multiple` may be given more than once.
using Flags = std::map<std::string, std::vector<std::string>>;

// Reads the arguments from argv[2] on, after the command word. A switch stands alone; any other
// flag takes the next argument as its value, even one that begins with dashes. A flag in
// `multiple` must also be in `required` or `optional`, or it counts as unknown. On return a
// required flag has at least one value, so callers may use front() on it directly; an optional one
// needs a count() test first. Faults are thrown as std::invalid_argument, which main() answers
// with the usage text and exit status 2.
Flags parseFlags(int argc, char** argv, const std::set<std::string>& required,
                 const std::set<std::string>& optional, const std::set<std::string>& multiple,
                 const std::set<std::string>& switches = {}) {
  Flags flags;
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (switches.count(flag) != 0) {
      if (flags.count(flag) != 0) {
        throw std::invalid_argument(flag + " given twice");
      }
      // operator[] enters the switch with an empty list, so count() finds it but front() would
      // have nothing to return. Switches are therefore tested with count() alone.
      flags[flag];
      continue;
    }
    if ((required.count(flag) == 0 && optional.count(flag) == 0) || i + 1 >= argc) {
      throw std::invalid_argument("unknown flag or missing value: " + flag);
    }
    auto& values = flags[flag];
    // An empty list means operator[] has just made the entry. With "--listen A --listen B" the
    // second round finds one value already there and passes only because --listen is in
    // `multiple`.
    if (!values.empty() && multiple.count(flag) == 0) {
      throw std::invalid_argument(flag + " given twice");
    }
    // The increment steps over the value, so that the loop does not read it as the next flag.
    values.emplace_back(argv[++i]);
  }
  // Checked after the loop because flags may come in any order. The set is sorted, so of several
  // missing flags the alphabetically first one is reported.
  for (const std::string& flag : required) {
    if (flags.count(flag) == 0) {
      throw std::invalid_argument(flag + " is required");
    }
  }
  return flags;
}

// Nothing means that the file could not be opened. An empty file gives an empty string, which
// readRequired() passes on as content.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The flag goes into the message because a command may read several files, and the path alone
// would not tell which option was wrong.
std::string readRequired(const std::string& flag, const std::string& path) {
  const auto text = readText(path);
  if (!text) {
    throw corvane::release_tool::ReleaseError(flag + ": cannot read " + path);
  }
  return *text;
}

// Gives the certificate text itself, not a path: the contents of the --anchor file, or else the
// anchor the build settings carry.
std::string anchorOf(const Flags& flags, const corvane::Settings& settings) {
  return flags.count("--anchor") ? readRequired("--anchor", flags.at("--anchor").front())
                                 : settings.codeSigningAnchorPem;
}

// --statement-key, --statement-chain, --valid-for and --issued.
corvane::release_tool::StatementTerms termsOf(const Flags& flags) {
  // A flag that is absent leaves the default of StatementTerms in place. parseFlags() refuses
  // --issued for package, so that branch is reached by restate alone.
  corvane::release_tool::StatementTerms terms;
  if (flags.count("--valid-for")) {
    const std::string& text = flags.at("--valid-for").front();
    // std::stol() stops at the first character that is no digit and stores how far it got, so
    // "30x" gives 2 against a size of 3 and is refused. When it throws, for "abc" or a number too
    // large, `used` becomes 0 and the comparison fails too. Empty text needs its own test, since
    // there both sides are 0.
    std::size_t used = 0;
    long days = 0;
    try {
      days = std::stol(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != text.size() || text.empty() || days < 1 || days > 3660) {
      throw corvane::release_tool::ReleaseError(
          "--valid-for must be a number of days from 1 to "
          "3660, not '" +
          text + "'");
    }
    terms.validFor = std::chrono::days(days);
  }
  if (flags.count("--issued")) {
    try {
      terms.issued = corvane::parseUtcTime(flags.at("--issued").front());
    } catch (const std::exception& error) {
      throw corvane::release_tool::ReleaseError(std::string("--issued: ") + error.what());
    }
  }
  terms.allowDowngrade = flags.count("--allow-downgrade") != 0;
  return terms;
}

std::shared_ptr<const corvane::codesign::SigningIdentity> statementSignerOf(const Flags& flags) {
  try {
    // Either file can be the cause of a failure in load(), so the message below names both flags.
    return std::make_shared<const corvane::codesign::SigningIdentity>(
        corvane::codesign::SigningIdentity::load(flags.at("--statement-key").front(),
                                                 flags.at("--statement-chain").front()));
  } catch (const std::exception& error) {
    throw corvane::release_tool::ReleaseError(std::string("--statement-key/--statement-chain: ") +
                                              error.what());
  }
}

void printExpiry(const std::filesystem::path& statementFile,
                 const corvane::ReleaseStatement& statement) {
  // Goes to standard error because package() prints the manifest on standard output, where a
  // program may read it as JSON.
  std::fprintf(stderr, "corvane-release: statement %s expires %s\n", statementFile.c_str(),
               corvane::formatUtcTime(statement.expires).c_str());
}

int package(const Flags& flags) {
  const auto value = [&flags](const std::string& flag) { return flags.at(flag).front(); };
  corvane::release_tool::PackageRequest request;
  request.app = value("--app");
  request.version = value("--version");
  request.arch = value("--arch");
  request.storage = value("--storage");
  request.out = value("--out");
  const corvane::Settings settings = corvane::buildSettings();
  // value() is usable on --team only after the count() test: at() throws std::out_of_range for a
  // flag that was not given.
  request.teamIdentifier = flags.count("--team") ? value("--team") : settings.teamIdentifier;
  request.anchorPem = anchorOf(flags, settings);
  request.allowDowngrade = flags.count("--allow-downgrade") != 0;
  // The key, the chain and the terms are read before packageRelease() is called, so an unreadable
  // key or a bad --valid-for ends the command before any packing starts.
  const corvane::release_tool::StatementSigning statement{statementSignerOf(flags), termsOf(flags)};

  const auto release = corvane::release_tool::packageRelease(request, statement);
  for (const std::string& warning : release.warnings) {
    std::fprintf(stderr, "corvane-release: warning: %s\n", warning.c_str());
  }
  std::fputs(release.manifestJson.c_str(), stdout);
  std::fprintf(stderr, "corvane-release: published %s\ncorvane-release: manifest %s\n",
               release.archiveFile.c_str(), release.manifestFile.c_str());
  printExpiry(release.statementFile, *release.statementContent);
  // Output is buffered, so a full disk or a closed pipe may show only at the flush. Status 1 here
  // is about the printed manifest; packageRelease() has already returned by then.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int restate(const Flags& flags) {
  const corvane::Settings settings = corvane::buildSettings();
  // Held in a local variable for the whole function because the request below takes only a raw
  // pointer to the identity, and restateTree() signs with it.
  const auto signer = statementSignerOf(flags);
  corvane::release_tool::RestateRequest request;
  request.tree = flags.at("--tree").front();
  request.signer = signer.get();
  request.anchorPem = anchorOf(flags, settings);
  request.terms = termsOf(flags);
  if (flags.count("--revoke")) {
    // All certificates are read before restateTree() is called, so one that cannot be read stops
    // the command with the tree untouched. Repeated --revoke flags keep the order of the command
    // line.
    for (const std::string& certificate : flags.at("--revoke")) {
      request.terms.revokedSigners.push_back(
          corvane::release_tool::revokedSignerOf(readRequired("--revoke", certificate)));
    }
  }
  request.force = flags.count("--force") != 0;
  std::vector<std::string> warnings;
  const auto restatedTree = corvane::release_tool::restateTree(request, &warnings);
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "corvane-release: warning: %s\n", warning.c_str());
  }
  for (const auto& restated : restatedTree) {
    printExpiry(restated.statementFile, restated.statement);
    std::fprintf(stderr, "corvane-release:   %zu revoked signers%s\n",
                 restated.statement.revokedSigners.size(),
                 restated.statement.allowDowngrade ? ", downgrade allowed" : "");
  }
  // Nothing was printed on standard output, so there is no flush whose result could matter, unlike
  // in package().
  return 0;
}

// A command line that names something the command cannot use: exit status 2, as for a flag it
// does not know.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Works in three stages: it checks the flags, builds a destination for a folder or an object
// store, then plans the tree and hands the plan to release::publish(). The rest does not depend on
// the kind of destination, as both are used through PublishDestination. Each UsageError is thrown
// before the tree is planned, so exit status 2 means that nothing was sent.
int publish(const Flags& flags) {
  namespace release = corvane::release_tool;
  const auto value = [&flags](const std::string& flag) { return flags.at(flag).front(); };
  const std::string to = value("--to");
  const bool toStore = to.rfind("s3://", 0) == 0;
  if (!toStore) {
    // Refused rather than ignored, so that a slip in --to is noticed: "s3:/bucket" with --endpoint
    // stops here instead of filling a local folder named "s3:".
    for (const char* flag : {"--endpoint", "--region", "--credentials", "--ca", "--public-read"}) {
      if (flags.count(flag)) {
        throw UsageError(std::string(flag) + " is for an s3:// destination, not a folder");
      }
    }
  }
  std::unique_ptr<release::PublishDestination> destination;
  if (toStore) {
    // parseFlags() cannot demand this flag, because whether it is needed depends on the value of
    // --to.
    if (!flags.count("--endpoint")) {
      throw UsageError("--endpoint URL is required for an s3:// destination");
    }
    if (!release::isHttpsOrigin(value("--endpoint"))) {
      throw UsageError("--endpoint must be an https origin without path, not '" +
                       value("--endpoint") + "'");
    }
    release::ObjectStoreTarget target;
    try {
      // A malformed destination is a mistake on the command line, so the ReleaseError is turned
      // into a UsageError to get exit status 2 and the usage text.
      target = release::objectStoreTargetOf(to);
    } catch (const release::ReleaseError& error) {
      throw UsageError(std::string("--to: ") + error.what());
    }
    // Dereferenced without a test because isHttpsOrigin() accepted the same text above; that check
    // has to stay ahead of this line.
    target.endpoint = *corvane::Url::parse(value("--endpoint"));
    if (flags.count("--region")) {
      target.region = value("--region");
      // Emptiness is tested separately because find_first_not_of() finds nothing wrong in an empty
      // string. "eu-west-1" passes; "EU-west-1" is refused at its first letter.
      if (target.region.empty() ||
          target.region.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") !=
              std::string::npos) {
        throw UsageError("--region must be lower-case letters, digits and hyphens, not '" +
                         target.region + "'");
      }
    }
    if (flags.count("--ca")) {
      target.trustFile = std::filesystem::absolute(value("--ca"));
    }
    target.publicRead = flags.count("--public-read") != 0;
    // Runs for a dry run as well, since --dry-run is looked at only further down, so credentials
    // that cannot be loaded end that run too.
    target.credentials = release::storeCredentials(
        flags.count("--credentials") ? std::optional<std::filesystem::path>(value("--credentials"))
                                     : std::nullopt);
    destination = release::objectStoreDestination(std::move(target));
  } else {
    if (to.empty()) {
      throw UsageError("--to must name a folder or s3://BUCKET[/PREFIX]");
    }
    destination = release::folderDestination(std::filesystem::absolute(to));
  }
  const bool dryRun = flags.count("--dry-run") != 0;
  // Planned only after the destination exists, so a wrong destination is reported before the tree
  // is read.
  const auto plan = release::planPublication(value("--tree"));
  std::size_t sent = 0;
  std::size_t kept = 0;
  // Called back with each step it reports. Flushing after each line lets someone reading through a
  // pipe follow a long upload, and keeps the lines of finished steps when a later one throws.
  release::publish(plan, *destination, dryRun, [&](const release::PublicationStep& step) {
    std::printf("%s\n", release::describeStep(step).c_str());
    std::fflush(stdout);
    // The conditional yields one of the two counters itself, not a copy, and the increment applies
    // to that one. Three steps with `send` set and two without end as 3 sent and 2 kept.
    ++(step.send ? sent : kept);
  });
  std::fprintf(stderr, "corvane-release: %s %zu objects to %s (%zu archives already there)\n",
               dryRun ? "dry run, nothing sent: would put" : "put", sent, to.c_str(), kept);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Builds one report from either a local tree or a served origin, then prints it the same way for
// both. The exit status is meant for scripts: problems give 1, warnings alone give 3, and neither
// gives 0.
int status(const Flags& flags) {
  namespace release = corvane::release_tool;
  const auto value = [&flags](const std::string& flag) { return flags.at(flag).front(); };
  // count() on a map is 0 or 1, so equal counts mean that both flags were given or neither, and
  // either case is refused.
  if (flags.count("--tree") == flags.count("--origin")) {
    throw UsageError("status takes --tree DIR or --origin URL");
  }
  if (flags.count("--tree") && (flags.count("--storage") || flags.count("--ca"))) {
    throw UsageError("--storage and --ca are for --origin");
  }
  // Stays in force without --warn-days. Unlike --valid-for, the flag accepts 0 as well.
  long days = 7;
  if (flags.count("--warn-days")) {
    // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
    // the block.
    const std::string& text = value("--warn-days");
    std::size_t used = 0;
    try {
      days = std::stol(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The same whole-text check as in termsOf(): "7d" stops after one of two characters and is
    // refused.
    if (text.empty() || used != text.size() || days < 0 || days > 3660) {
      throw UsageError("--warn-days must be a number of days from 0 to 3660, not '" + text + "'");
    }
  }
  corvane::Settings settings = corvane::buildSettings();
  settings.codeSigningAnchorPem = anchorOf(flags, settings);
  // One reading of the clock serves the whole report, so its families are judged against the same
  // moment. Rounding down keeps that moment from lying ahead of the real time.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  release::ReleaseStatus report;
  if (flags.count("--tree")) {
    report = release::treeStatus(value("--tree"), settings.codeSigningAnchorPem,
                                 std::chrono::days(days), now);
  } else {
    const auto origin = corvane::Url::parse(value("--origin"));
    // The parsed origin is tested here, before originStatus() dereferences it further down.
    if (!release::isHttpsOrigin(value("--origin")) || !origin) {
      throw UsageError("--origin must be an https origin without path, not '" + value("--origin") +
                       "'");
    }
    // Replaces the storage address of the build settings, so that a manifest is held against the
    // origin being examined or against --storage, not against the place this build normally uses.
    settings.storageBaseUrl = flags.count("--storage") ? value("--storage") : value("--origin");
    if (!release::isHttpsOrigin(settings.storageBaseUrl)) {
      throw UsageError("--storage must be an https origin without path, not '" +
                       settings.storageBaseUrl + "'");
    }
    // Drops a trust file that the build settings may name, so that extra authorities come from
    // --ca or not at all.
    settings.extraTrustFile.clear();
    if (flags.count("--ca")) {
      settings.extraTrustFile = std::filesystem::absolute(value("--ca"));
    }
    report = release::originStatus(*origin, settings, std::chrono::days(days), now);
  }
  // The report goes to standard output, problems and warnings to standard error, so that a script
  // can read the lines without filtering.
  for (const std::string& line : report.lines) {
    std::printf("%s\n", line.c_str());
  }
  for (const std::string& problem : report.problems) {
    std::fprintf(stderr, "corvane-release: invalid: %s\n", problem.c_str());
  }
  for (const std::string& warning : report.warnings) {
    std::fprintf(stderr, "corvane-release: warning: %s\n", warning.c_str());
  }
  // Tested before the report's own status: a report that was cut short must not end in 0 or 3.
  if (std::fflush(stdout) != 0) {
    return 1;
  }
  // Already invalid wins over expiring soon.
  return !report.problems.empty() ? 1 : !report.warnings.empty() ? 3 : 0;
}

// Handles two paths that may differ. `tree` is the folder on this machine, which must exist;
// site.tree is what the configuration will name. With "--tree out --root /srv/www", the local
// "out" is checked and /srv/www is written, without asking whether it exists here.
int site(std::string_view kind, const Flags& flags) {
  const auto value = [&flags](const std::string& flag) { return flags.at(flag).front(); };
  corvane::release_tool::Site site;
  const std::filesystem::path tree = std::filesystem::absolute(value("--tree"));
  // The server's own path of the tree, when it is served from another place than it is checked.
  site.tree = flags.count("--root") ? std::filesystem::path(value("--root")) : tree;
  site.serverName = value("--server-name");
  // Made absolute because the web server will not resolve a relative path from the folder this
  // command was started in.
  site.certificate = std::filesystem::absolute(value("--cert"));
  site.privateKey = std::filesystem::absolute(value("--key"));
  // Without the flag, the default of Site stays.
  if (flags.count("--listen")) {
    site.listen = value("--listen");
  }
  if (!std::filesystem::is_directory(tree)) {
    throw std::runtime_error(tree.string() + " is not a folder");
  }
  // --root is not passed through absolute(), which would resolve it against this machine's working
  // folder and give a path that means nothing on the server. Without --root the path is already
  // absolute and passes.
  if (!site.tree.is_absolute()) {
    throw UsageError("--root must be an absolute path on the server, not '" + site.tree.string() +
                     "'");
  }
  // The last branch takes whatever is neither nginx nor apache. main() lets only three names
  // through, so that is lighttpd-site; a fourth kind needs a branch of its own, or it would get
  // lighttpd's text.
  const std::string text = kind == "nginx-site"    ? corvane::release_tool::nginxSite(site)
                           : kind == "apache-site" ? corvane::release_tool::apacheSite(site)
                                                   : corvane::release_tool::lighttpdSite(site);
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Writes nginx's configuration into the state folder and then turns this process into nginx. It
// never returns a status: either execv() succeeds and this program is gone, or an exception leaves
// the function.
int serve(const Flags& flags) {
  const auto value = [&flags](const std::string& flag) { return flags.at(flag).front(); };
  corvane::release_tool::ServedTree tree;
  tree.root = std::filesystem::absolute(value("--root"));
  tree.certificate = std::filesystem::absolute(value("--certificate"));
  tree.privateKey = std::filesystem::absolute(value("--key"));
  // Takes the whole list rather than front(), since --listen may be repeated and parseFlags()
  // guarantees at least one.
  tree.listen = flags.at("--listen");
  tree.stateFolder = std::filesystem::absolute(value("--state"));
  tree.archiveRate = flags.count("--archive-rate") ? value("--archive-rate") : "";
  tree.manifestRate = flags.count("--manifest-rate") ? value("--manifest-rate") : "";
  if (!std::filesystem::is_directory(tree.root)) {
    // Not a UsageError, so main() reports it as a failed run with exit status 1 and leaves out the
    // usage text.
    throw std::invalid_argument(tree.root.string() + " is not a folder");
  }
  // An existing folder is accepted, but its mode is left as it was, which is why the chmod()
  // follows in either case.
  std::filesystem::create_directories(tree.stateFolder);
  ::chmod(tree.stateFolder.c_str(), 0700);
  {
    // The enclosing block closes the file before execv(), which replaces the process without
    // running destructors. The explicit flush() is there because a destructor could not report a
    // failed write.
    std::ofstream config(corvane::release_tool::configFile(tree), std::ios::trunc);
    config << corvane::release_tool::servedTreeConfig(tree);
    if (!config.flush()) {
      throw std::runtime_error("cannot write " + corvane::release_tool::configFile(tree).string());
    }
  }
  // nginx takes this process's place, so whoever started it stops it with a signal.
  const std::vector<std::string> command = corvane::release_tool::nginxCommand(tree);
  // These pointers lead into the strings of `command`, which must stay unchanged until execv().
  // The const_cast only satisfies its signature; execv() does not write to the arguments.
  std::vector<char*> argv;
  for (const std::string& argument : command) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  // execv() finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  // Reached only when execv() failed, since on success it does not return.
  throw std::runtime_error(std::string("cannot run ") + argv[0] + ": " + std::strerror(errno));
}

}  // namespace

// Parses and runs in two separate try blocks because the same exception type means different
// things in them. While parsing, any std::invalid_argument is a wrong command line and gives 2.
// While running, only UsageError does; other exceptions give 1.
int main(int argc, char** argv) {
  // Without arguments the command is empty, matches no name below and ends with the usage text on
  // standard error and status 2.
  const std::string_view command = argc >= 2 ? argv[1] : "";
  // Covers "corvane-release package --help", which parseFlags() would refuse as an unknown flag.
  // It holds only when the help flag is the sole argument after the command.
  const bool askedForHelp =
      argc == 3 && (std::string_view(argv[2]) == "--help" || std::string_view(argv[2]) == "-h");
  if (command == "help" || command == "--help" || command == "-h" || askedForHelp) {
    std::fputs(usage.data(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // With further arguments this test fails, and --version then falls through to the unknown
  // commands.
  if (command == "--version" && argc == 2) {
    std::printf("corvane-release %s\n", std::string(corvane::build::version).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  Flags flags;
  try {
    if (command == "package") {
      // The lists are, in order, the required flags, the optional ones, those that may be repeated
      // and the switches. A flag left out here is refused before the command's function sees it.
      flags = parseFlags(argc, argv,
                         {"--app", "--version", "--arch", "--storage", "--out", "--statement-key",
                          "--statement-chain"},
                         {"--anchor", "--team", "--valid-for"}, {}, {"--allow-downgrade"});
    } else if (command == "restate") {
      // --revoke stands in two lists: the optional one makes it known, the third lets it be
      // repeated.
      flags = parseFlags(argc, argv, {"--tree", "--statement-key", "--statement-chain"},
                         {"--valid-for", "--revoke", "--issued", "--anchor"}, {"--revoke"},
                         {"--allow-downgrade", "--force"});
    } else if (command == "status") {
      // Nothing is required here because either --tree or --origin will do; status() makes sure
      // that exactly one is given.
      flags =
          parseFlags(argc, argv, {},
                     {"--tree", "--origin", "--storage", "--ca", "--anchor", "--warn-days"}, {});
    } else if (command == "publish") {
      flags = parseFlags(argc, argv, {"--tree", "--to"},
                         {"--endpoint", "--region", "--credentials", "--ca"}, {},
                         {"--public-read", "--dry-run"});
    } else if (command == "nginx-site" || command == "apache-site" || command == "lighttpd-site") {
      flags = parseFlags(argc, argv, {"--tree", "--server-name", "--cert", "--key"},
                         {"--listen", "--root"}, {});
    } else if (command == "serve") {
      flags = parseFlags(argc, argv, {"--root", "--listen", "--certificate", "--key", "--state"},
                         {"--archive-rate", "--manifest-rate"}, {"--listen"});
    } else {
      std::fputs(usage.data(), stderr);
      return 2;
    }
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "corvane-release: %s\n%s", error.what(), usage.data());
    return 2;
  }
  try {
    if (command == "package") {
      return package(flags);
    }
    if (command == "restate") {
      return restate(flags);
    }
    if (command == "publish") {
      return publish(flags);
    }
    if (command == "status") {
      return status(flags);
    }
    // Unknown names were turned away while parsing, so what is left besides serve is one of the
    // three site commands, and site() picks the server by that name.
    return command == "serve" ? serve(flags) : site(command, flags);
  } catch (const UsageError& error) {
    // Has to stand before the std::exception handler: handlers are tried in order, and the general
    // one would catch a UsageError as well and return 1.
    std::fprintf(stderr, "corvane-release: %s\n%s", error.what(), usage.data());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvane-release: %s\n", error.what());
    return 1;
  }
}
