// corvane-check-release: checks a published release the way the installer receives it, against
// the publisher's anchor and team, and installs it only when asked to.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "corvane/build_config.h"
#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "platform/system/current_architecture.h"
#include "platform/system_services.h"
#include "tools/check-release/release_check.h"
#include "tools/flags/valued_flags.h"
#include "tools/headless/headless_session.h"
#include "tools/headless/progress_lines.h"
#include "tools/headless/termination_signals.h"

namespace {

using namespace corvane;

// Goes to stdout for --help and to stderr after a usage error. The exit statuses it promises are
// produced in main, so the two must change together.
constexpr const char* usage =
    "usage: corvane-check-release --origin URL --anchor PEM --team ID [--storage URL]\n"
    "                             [--ca PEM] [--arch arm64|x64] [--install-into DIR]\n"
    "                             [--expect-version VERSION]\n"
    "       corvane-check-release --help | --version\n"
    "\n"
    "Fetches the manifest from URL and the archive it names exactly as the installer does, and\n"
    "checks both: the manifest's rules, the archive's size and SHA-256, its listing, and the app\n"
    "inside (identifier, both versions, processor, the policy checker, and its signature under\n"
    "the anchor certificate PEM for team ID). --storage is the storage base URL the manifest\n"
    "must name (default: URL); --ca an extra TLS trust file, for a host whose certificate is\n"
    "not from the system's store; --arch the family to check (default: this machine's).\n"
    "Nothing is installed, unless --install-into names an applications folder: then the\n"
    "installer's engine installs the release there and launches it, as the installer would.\n"
    "--expect-version fails the check when the origin serves another version than VERSION.\n"
    "Exits 0 when every check holds, 3 when they hold but a warning was given (a statement that\n"
    "expires within 7 days), 1 with the refusing check's reason otherwise, 2 when the command\n"
    "line cannot be used.\n";

using tool_flags::UsageError;

// Returns the whole file as bytes. A path that cannot be opened becomes a UsageError naming the
// flag, so main exits 2 before any check begins. An empty file gives an empty string, because only
// the input stream's state is tested.
std::string readFile(const std::string& flag, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    throw UsageError(flag + ": cannot read " + path);
  }
  return text.str();
}

// Both text that does not parse and a URL of another scheme are refused with the same message, so
// callers can use the result without testing it.
Url httpsUrl(const std::string& flag, const std::string& text) {
  const auto url = Url::parse(text);
  if (!url || url->scheme() != "https") {
    throw UsageError(flag + " must be an https URL, not '" + text + "'");
  }
  return *url;
}

// The policy checker: the one installed beside this program in the tools package, else the one
// of the build this program comes from.
std::filesystem::path policyChecker() {
  std::error_code error;
  // The link gives the program's real location whatever the working directory or the name it was
  // started by.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    // Going up two levels leaves the installation prefix: a program at /usr/bin/NAME looks in
    // /usr/lib/corvane-publisher-tools.
    const auto installed =
        self.parent_path().parent_path() / "lib/corvane-publisher-tools/corvane-policy-check";
    // A file that exists but cannot be executed is passed over, and the build's checker is used
    // instead.
    if (::access(installed.c_str(), X_OK) == 0) {
      return installed;
    }
  }
  return CORVANE_BUILT_POLICY_CHECKER;
}

// The outcome of parsing. A set installInto makes main install rather than check, and an empty
// expectedVersion means that no particular version is demanded.
struct Options {
  Url origin;
  // Only a placeholder for a default-constructed value; parse replaces it with this machine's
  // architecture.
  MacArchitecture architecture = MacArchitecture::x64;
  Settings settings;
  std::optional<std::filesystem::path> installInto;
  std::string expectedVersion;
};

// Turns the arguments into complete options or throws UsageError. Settings start from the build's
// own values and are then overridden field by field, so whatever is not assigned here keeps the
// build's value.
Options parse(const std::vector<std::string>& arguments) {
  static const std::set<std::string> known = {
      "--origin", "--anchor", "--team",         "--storage",
      "--ca",     "--arch",   "--install-into", "--expect-version"};
  std::map<std::string, std::string> flags = tool_flags::readValuedFlags(arguments, known);
  for (const char* flag : {"--origin", "--anchor", "--team"}) {
    // Presence is tested with count because operator[] would insert an empty entry. Once this loop
    // has passed, the required flags can be read with operator[].
    if (flags.count(flag) == 0) {
      throw UsageError(std::string(flag) + " is required");
    }
  }
  // The values follow the member order of Options, so reordering its fields means reordering
  // these.
  Options options{httpsUrl("--origin", flags["--origin"]), platform::currentArchitecture(),
                  buildSettings(), std::nullopt, ""};
  if (flags.count("--expect-version")) {
    options.expectedVersion = flags["--expect-version"];
    // An empty value has to be refused here, since it would otherwise be taken as the flag not
    // being given.
    if (options.expectedVersion.empty()) {
      throw UsageError("--expect-version must name a version");
    }
  }
  Settings& settings = options.settings;
  settings.productionOrigin = options.origin.absoluteString();
  settings.storageBaseUrl = flags.count("--storage")
                                ? httpsUrl("--storage", flags["--storage"]).absoluteString()
                                : options.origin.absoluteString();
  settings.codeSigningAnchorPem = readFile("--anchor", flags["--anchor"]);
  // Catches a readable file of the wrong kind, such as a DER certificate or a private key, before
  // anything is fetched. It looks only for the PEM header and does not decode the certificate.
  if (settings.codeSigningAnchorPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    throw UsageError("--anchor: " + flags["--anchor"] + " is not a PEM certificate");
  }
  if (flags["--team"].empty()) {
    throw UsageError("--team must not be empty");
  }
  settings.teamIdentifier = flags["--team"];
  // Drop any extra trust file the build settings carry, so that only --ca can add one.
  settings.extraTrustFile.clear();
  if (flags.count("--ca")) {
    // The content is discarded; the read only turns an unreadable file into a usage error now
    // instead of a failure later.
    readFile("--ca", flags["--ca"]);
    settings.extraTrustFile = std::filesystem::absolute(flags["--ca"]);
  }
  if (flags.count("--arch")) {
    const auto architecture = MacArchitecture::fromRawValue(flags["--arch"]);
    if (!architecture) {
      throw UsageError("--arch must be arm64 or x64, not '" + flags["--arch"] + "'");
    }
    options.architecture = *architecture;
  }
  if (flags.count("--install-into")) {
    if (!options.expectedVersion.empty()) {
      throw UsageError("--expect-version checks without installing; leave out --install-into");
    }
    // Naming this machine's own architecture with --arch is still accepted; only a different one
    // conflicts with installing.
    if (options.architecture != platform::currentArchitecture()) {
      throw UsageError("--install-into installs this machine's family, " +
                       std::string(platform::currentArchitecture().rawValue()) +
                       "; --arch names another");
    }
    if (!std::filesystem::is_directory(flags["--install-into"])) {
      throw UsageError("--install-into: " + flags["--install-into"] + " is not a folder");
    }
    // The folder is stored twice: in the options, where main uses it to choose the mode, and in
    // the settings handed to the installer.
    options.installInto = std::filesystem::absolute(flags["--install-into"]);
    settings.applicationsFolder = *options.installInto;
  }
  // A check's installation stays out of the user's menu.
  settings.desktopEntryFolder.clear();
  settings.policyCheckerPath = policyChecker();
  return options;
}

// Runs the installer on a local main loop and returns the session's status, which main passes on
// as the exit status.
int install(const Options& options, headless::TerminationSignals& signals) {
  PlainMainLoop loop;
  headless::ProgressLines lines(stdout);
  // The environment holds a pointer to the loop, so the loop is declared first and outlives the
  // installer.
  InstallerEnvironment environment{options.settings, &loop, platform::SystemServices::live()};
  MacInstaller installer(options.origin, std::move(environment));
  headless::HeadlessSession session(installer, loop, lines, 1);
  // The callback captures the loop and session by reference. Being declared last, the receiver is
  // destroyed before either of them. It posts the stop request instead of calling the session
  // directly, so the request is handled by the loop.
  const headless::TerminationSignals::Receiver receiver(
      signals, [&loop, &session](int) { loop.post([&session] { session.requestStop(); }); });
  return session.run();
}

}  // namespace

// Answers --help and --version first, then parses, then either installs or checks. Command line
// errors give 2 and a refused check gives 1; exceptions from anywhere else, including the
// installation, reach the outer handler and also give 1.
int main(int argc, char** argv) {
  try {
    // Before any thread exists, so that every later thread inherits the blocked mask.
    headless::TerminationSignals signals;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Recognised only as the sole argument; next to others it goes to parse, whose set of known
    // flags does not include it.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
      std::printf("corvane-check-release %s\n", std::string(build::version).c_str());
      return 0;
    }
    // Declared outside the inner try so that it outlives it. That try covers parsing alone, so the
    // usage text follows only command line mistakes.
    Options options;
    try {
      options = parse(arguments);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "corvane-check-release: %s\n%s", error.what(), usage);
      return 2;
    }
    if (options.installInto) {
      return install(options, signals);
    }
    bool warned = false;
    try {
      check_release::checkPublishedRelease(
          {options.origin, options.architecture, options.settings, options.expectedVersion},
          [&warned](const std::string& line) {
            // Searching backwards from position 0 can match only at the start, so a line that
            // mentions "warning: " further in stays an ordinary line on stdout.
            if (line.rfind("warning: ", 0) == 0) {
              warned = true;
              std::fprintf(stderr, "corvane-check-release: %s\n", line.c_str());
            } else {
              std::printf("%s\n", line.c_str());
            }
          });
    } catch (...) {
      // Catching everything keeps the exception's type, from which the failure key is taken. The
      // key is printed on stderr with its cause and on stdout as the closing result line.
      const std::exception_ptr error = std::current_exception();
      std::fprintf(stderr, "corvane-check-release: %s: %s\n",
                   std::string(failureKeyOf(error)).c_str(), describeCause(error).c_str());
      std::printf("result %s\n", std::string(failureKeyOf(error)).c_str());
      return 1;
    }
    // Printed after warnings too; only exit status 3 sets that case apart. A failed flush outranks
    // it and gives 1, so a report that could not be written does not pass as success.
    std::printf("result ok\n");
    // A cron job that alerts on the exit status sees a deadline coming.
    return std::fflush(stdout) != 0 ? 1 : warned ? 3 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvane-check-release: %s\n", error.what());
    return 1;
  }
}
