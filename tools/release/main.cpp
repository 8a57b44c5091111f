// corvane-release: publishes a signed "Corvane.app" as a release into a release tree.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "foundation/settings.h"
#include "tools/release/release_package.h"

namespace {

constexpr std::string_view usage =
    "usage: corvane-release package --app APP --version VERSION --arch arm64|x64\n"
    "                               --storage URL --out DIR [--anchor PEM] [--team ID]\n"
    "\n"
    "Packs APP (a signed Corvane.app) into DIR/desktop/releases/VERSION/mac/ARCH/Corvane-ARCH.zip\n"
    "and writes its manifest to DIR/api/desktop/install/v2/mac/ARCH; prints the manifest.\n"
    "The app must be signed under the anchor certificate PEM for team ID (default: this "
    "build's).\n";

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "corvane-release: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "package") {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  const std::map<std::string_view, bool> known = {
      {"--app", true}, {"--version", true}, {"--arch", true}, {"--storage", true},
      {"--out", true}, {"--anchor", false}, {"--team", false}};
  std::map<std::string, std::string> flags;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (known.find(flag) == known.end() || i + 1 >= argc) {
      std::fprintf(stderr, "corvane-release: unknown flag or missing value: %s\n", argv[i]);
      std::fputs(usage.data(), stderr);
      return 2;
    }
    if (!flags.emplace(std::string(flag), argv[++i]).second) {
      std::fprintf(stderr, "corvane-release: %s given twice\n", argv[i - 1]);
      return 2;
    }
  }
  for (const auto& [flag, required] : known) {
    if (required && flags.find(std::string(flag)) == flags.end()) {
      std::fprintf(stderr, "corvane-release: %s is required\n", std::string(flag).c_str());
      std::fputs(usage.data(), stderr);
      return 2;
    }
  }

  corvane::release_tool::PackageRequest request;
  request.app = flags["--app"];
  request.version = flags["--version"];
  request.arch = flags["--arch"];
  request.storage = flags["--storage"];
  request.out = flags["--out"];
  const corvane::Settings settings = corvane::buildSettings();
  request.teamIdentifier = flags.count("--team") ? flags["--team"] : settings.teamIdentifier;
  if (flags.count("--anchor")) {
    const auto pem = readText(flags["--anchor"]);
    if (!pem) {
      return fail("cannot read the anchor certificate " + flags["--anchor"]);
    }
    request.anchorPem = *pem;
  } else {
    request.anchorPem = settings.codeSigningAnchorPem;
  }

  try {
    const auto release = corvane::release_tool::packageRelease(request);
    std::fputs(release.manifestJson.c_str(), stdout);
    std::fprintf(stderr, "corvane-release: published %s\ncorvane-release: manifest %s\n",
                 release.archiveFile.c_str(), release.manifestFile.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}
