// corvane-codesign: the publisher's code-signing tool (development PKI, sign, verify, show).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/build_config.h"
#include "engine/installer.h"
#include "engine/verification/code_requirement.h"
#include "platform/codesign/code_signature.h"
#include "tools/codesign/development_pki.h"
#include "tools/codesign/signer.h"

namespace {

using namespace corvane;

constexpr int usageStatus = 2;

constexpr const char* helpText = R"(usage: corvane-codesign COMMAND [OPTIONS]

Signs application bundles the way the Corvane Installer verifies them, and checks them.

  pki --out DIR --team TEAMID [--leaf-ou TEXT] [--no-intermediate-marker]
      [--no-leaf-marker] [--no-code-signing-usage]
      Makes a development PKI in DIR (made with mode 0700 if missing): root.pem (the trust anchor),
      intermediate.pem (with the marker 1.2.840.113635.100.6.2.6), leaf.pem (with the marker
      1.2.840.113635.100.6.1.13, extended key usage codeSigning and TEAMID as subject OU),
      chain.pem (leaf then intermediate) and leaf.key (mode 0600). Existing files are replaced.
      The other flags make a deliberately wrong PKI for tests: another OU (--leaf-ou "" for
      none), a marker left out, or no codeSigning usage.

  sign --key KEY --chain CHAIN --identifier ID BUNDLE
      Signs BUNDLE in place with the private key KEY (PEM) and the chain CHAIN (PEM, the key's
      certificate first, then the intermediates) under the signing identifier ID, replacing any
      earlier signature. Nested bundles below Contents/Frameworks, PlugIns, Helpers,
      XPCServices and Library are signed first, each with its own CFBundleIdentifier.

  verify --anchor ROOT (--requirement TEXT | --team TEAMID) BUNDLE
      Verifies BUNDLE's signature against the trust anchor ROOT (a PEM certificate; the
      system's trust store is never used) and the code requirement TEXT, or with --team the
      installer's own requirement for "app.corvane.desktop" and TEAMID. Nested code and every
      file are checked strictly. Exit status 0 when valid; 1 with a one-line reason otherwise.

  show BUNDLE
      Prints what BUNDLE's signature claims (identifier, team, certificate subjects from the
      leaf, nested code) without verifying it.

  help, --help, -h
      Prints this text.

  --version
      Prints the tool's version.

Exit status: 0 on success, 1 when the command fails, 2 on wrong usage.
)";

struct Arguments {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --name VALUE for the options in `valued`, --name alone for those in `switches`.
Arguments parse(const std::vector<std::string>& words, const std::set<std::string>& valued,
                const std::set<std::string>& switches) {
  Arguments arguments;
  bool optionsEnded = false;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word.starts_with("--")) {
      const std::string name = word.substr(2);
      if (valued.contains(name)) {
        if (index + 1 == words.size()) {
          throw UsageError("--" + name + " needs a value");
        }
        if (!arguments.values.emplace(name, words[++index]).second) {
          throw UsageError("--" + name + " given twice");
        }
      } else if (switches.contains(name)) {
        arguments.flags.insert(name);
      } else {
        throw UsageError("unknown option " + word);
      }
    } else {
      arguments.positional.push_back(word);
    }
  }
  return arguments;
}

std::string required(const Arguments& arguments, const std::string& name) {
  const auto found = arguments.values.find(name);
  if (found == arguments.values.end()) {
    throw UsageError("--" + name + " is required");
  }
  return found->second;
}

std::filesystem::path onlyBundle(const Arguments& arguments) {
  if (arguments.positional.size() != 1) {
    throw UsageError("exactly one BUNDLE is required");
  }
  return arguments.positional.front();
}

std::string readText(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::string content;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    content.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return content;
}

int makePki(const std::vector<std::string>& words) {
  const auto arguments =
      parse(words, {"out", "team", "leaf-ou"},
            {"no-intermediate-marker", "no-leaf-marker", "no-code-signing-usage"});
  if (!arguments.positional.empty()) {
    throw UsageError("pki takes no operands");
  }
  codesign::DevelopmentPkiOptions options;
  options.team = required(arguments, "team");
  if (options.team.empty()) {
    throw UsageError("--team must not be empty");
  }
  if (const auto unit = arguments.values.find("leaf-ou"); unit != arguments.values.end()) {
    options.leafOrganizationalUnit = unit->second;
  }
  options.intermediateMarker = !arguments.flags.contains("no-intermediate-marker");
  options.leafMarker = !arguments.flags.contains("no-leaf-marker");
  options.leafCodeSigningUsage = !arguments.flags.contains("no-code-signing-usage");
  const std::filesystem::path out = required(arguments, "out");
  codesign::writeDevelopmentPki(codesign::makeDevelopmentPki(options), out);
  std::cout << "development PKI for team " << options.team << " in " << out.string() << "\n";
  return 0;
}

int sign(const std::vector<std::string>& words) {
  const auto arguments = parse(words, {"key", "chain", "identifier"}, {});
  const auto bundle = onlyBundle(arguments);
  const auto key = required(arguments, "key");
  const auto chain = required(arguments, "chain");
  const auto identifier = required(arguments, "identifier");
  if (identifier.empty()) {
    throw UsageError("--identifier must not be empty");
  }
  const auto identity = codesign::SigningIdentity::load(key, chain);
  codesign::signBundle(bundle, identity, identifier);
  std::cout << bundle.string() << ": signed as \"" << identifier << "\" for team "
            << identity.team() << "\n";
  return 0;
}

int verify(const std::vector<std::string>& words) {
  const auto arguments = parse(words, {"anchor", "requirement", "team"}, {});
  const auto bundle = onlyBundle(arguments);
  const bool hasRequirement = arguments.values.contains("requirement");
  if (hasRequirement == arguments.values.contains("team")) {
    throw UsageError("give exactly one of --requirement and --team");
  }
  const auto anchorFile = required(arguments, "anchor");
  const std::string requirement = hasRequirement ? arguments.values.at("requirement")
                                                 : appCodeRequirement(arguments.values.at("team"));
  const std::string anchor = readText(anchorFile);
  try {
    const auto summary = platform::verifyCodeSignature(bundle, anchor, requirement);
    std::cout << bundle.string() << ": valid (identifier \"" << summary.identifier << "\", team \""
              << summary.team << "\")\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << bundle.string() << ": invalid: " << error.what() << "\n";
    return 1;
  }
}

int show(const std::vector<std::string>& words) {
  const auto arguments = parse(words, {}, {});
  const auto summary = platform::describeCodeSignature(onlyBundle(arguments));
  std::cout << "identifier: " << summary.identifier << "\n";
  std::cout << "team: " << summary.team << "\n";
  for (std::size_t index = 0; index < summary.certificateSubjects.size(); ++index) {
    std::cout << "certificate " << index << ": " << summary.certificateSubjects[index] << "\n";
  }
  for (const auto& nested : summary.nestedCode) {
    std::cout << "nested: " << nested << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + std::min(argc, 1), argv + argc);
  if (all.empty()) {
    std::cerr << helpText;
    return usageStatus;
  }
  const std::string command = all.front();
  const std::vector<std::string> rest(all.begin() + 1, all.end());
  try {
    if (command == "help" || command == "--help" || command == "-h") {
      std::cout << helpText;
      return 0;
    }
    if (command == "--version" && rest.empty()) {
      std::cout << "corvane-codesign " << build::version << "\n";
      return 0;
    }
    if (command == "pki") {
      return makePki(rest);
    }
    if (command == "sign") {
      return sign(rest);
    }
    if (command == "verify") {
      return verify(rest);
    }
    if (command == "show") {
      return show(rest);
    }
    throw UsageError("unknown command " + command);
  } catch (const UsageError& error) {
    std::cerr << "corvane-codesign: " << error.what() << "\n"
              << "Run 'corvane-codesign --help' for usage.\n";
    return usageStatus;
  } catch (const std::exception& error) {
    std::cerr << "corvane-codesign: " << error.what() << "\n";
    return 1;
  }
}
