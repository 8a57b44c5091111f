/*
 * Turns the driver's arguments into a HeadlessOptions value. readValuedFlags first collects the
 * flags into a map of texts; parseHeadlessOptions then checks each flag that is present and lays
 * its value over the defaults the caller passed in. The helpers above it each check one kind of
 * value and throw UsageError with the flag's name in the text. The first unusable flag therefore
 * ends parsing, and the caller never sees half-filled options.
 */
#include "tools/headless/headless_options.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace corvane::headless {
namespace {

std::string readPem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that did not open leaves `in` failed, so one test after the copy covers that case too.
  // An empty file opens well but has no BEGIN marker and is refused by the second half.
  if (!in || text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    throw UsageError("--anchor: " + path + " is not a readable PEM certificate");
  }
  return text.str();
}

Url requireHttpsUrl(const std::string& flag, const std::string& text) {
  const auto url = Url::parse(text);
  if (!url || url->scheme() != "https") {
    throw UsageError(flag + " must be an https URL, not '" + text + "'");
  }
  return *url;
}

int parseAttempts(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so `end` must reach the end of the
  // text: "5x" parses as 5 but is refused. "" and a number too large for int come back as an
  // error, and "0", "-1" and "101" fail the range test.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > maximumAttempts) {
    throw UsageError("--attempts must be a number from 1 to " + std::to_string(maximumAttempts) +
                     ", not '" + text + "'");
  }
  return value;
}

}  // namespace

const char* const headlessUsage =
    "usage: corvane-headless --origin URL [--preview-origin URL] [--storage URL] [--team ID]\n"
    "                        [--anchor PEM_FILE] [--ca PEM_FILE] [--applications DIR]\n"
    "                        [--desktop-entries DIR] [--release-statement required|off]\n"
    "                        [--attempts N]\n"
    "\n"
    "Installs the desktop app from the release service at URL with the installer's engine and no\n"
    "window. Prints each progress value and one result line per attempt; after a failed attempt\n"
    "the next one runs on the same installer, as Retry does. SIGINT, SIGTERM and SIGHUP cancel\n"
    "the attempt and clean up. Flags not given take this build's settings. Exits 0 after a\n"
    "successful attempt, 1 otherwise, 2 when the command line cannot be used.\n";

HeadlessOptions parseHeadlessOptions(const std::vector<std::string>& arguments, Settings defaults) {
  static const std::set<std::string> known = {
      "--origin", "--preview-origin", "--storage",         "--team",     "--anchor",
      "--ca",     "--applications",   "--desktop-entries", "--attempts", "--release-statement"};
  std::map<std::string, std::string> flags = tool_flags::readValuedFlags(arguments, known);
  if (flags.count("--origin") == 0) {
    throw UsageError("--origin is required");
  }

  HeadlessOptions options;
  options.origin = requireHttpsUrl("--origin", flags["--origin"]);
  options.settings = std::move(defaults);
  // The overrides below write through this reference into the result. The defaults have to be
  // moved in first, or they would overwrite the flags.
  Settings& settings = options.settings;
  if (flags.count("--preview-origin")) {
    settings.previewOrigin =
        requireHttpsUrl("--preview-origin", flags["--preview-origin"]).absoluteString();
  }
  if (flags.count("--storage")) {
    settings.storageBaseUrl = requireHttpsUrl("--storage", flags["--storage"]).absoluteString();
  }
  if (flags.count("--team")) {
    if (flags["--team"].empty()) {
      throw UsageError("--team must not be empty");
    }
    settings.teamIdentifier = flags["--team"];
  }
  if (flags.count("--anchor")) {
    settings.codeSigningAnchorPem = readPem(flags["--anchor"]);
  }
  if (flags.count("--ca")) {
    // The stream is only a probe and closes at once. Unlike --anchor, whose text is read here,
    // --ca is kept as a path, made absolute so that it does not depend on the working folder
    // later.
    if (!std::ifstream(flags["--ca"])) {
      throw UsageError("--ca: cannot read " + flags["--ca"]);
    }
    settings.extraTrustFile = std::filesystem::absolute(flags["--ca"]);
  }
  if (flags.count("--applications")) {
    if (flags["--applications"].empty()) {
      throw UsageError("--applications must name a folder");
    }
    settings.applicationsFolder = std::filesystem::absolute(flags["--applications"]);
  }
  if (flags.count("--desktop-entries")) {
    if (flags["--desktop-entries"].empty()) {
      throw UsageError("--desktop-entries must name a folder");
    }
    settings.desktopEntryFolder = std::filesystem::absolute(flags["--desktop-entries"]);
  }
  if (flags.count("--release-statement")) {
    const std::string& mode = flags["--release-statement"];
    if (mode != "required" && mode != "off") {
      throw UsageError("--release-statement must be required or off, not '" + mode + "'");
    }
    // Only the two accepted words get this far, so whatever is not "off" is "required".
    settings.releaseStatement =
        mode == "off" ? ReleaseStatementMode::off : ReleaseStatementMode::required;
  }
  if (flags.count("--attempts")) {
    options.attempts = parseAttempts(flags["--attempts"]);
  }
  return options;
}

}  // namespace corvane::headless
