// corvane-codesign: the publisher's code-signing tool (PKI, new leaves, sign, verify, show).
#include <chrono>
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

// Kept apart from 1, which means that a well-formed command failed, so scripts can tell the two
// cases apart.
constexpr int usageStatus = 2;

// The lifetimes, markers, file names and defaults are typed out here by hand. A change to the
// constants or options in development_pki.h has to be repeated in this text.
constexpr const char* helpText = R"(usage: corvane-codesign COMMAND [OPTIONS]

Signs application bundles the way the Corvane Installer verifies them, and checks them.

  pki --out DIR --team TEAMID [--name NAME] [--development]
      Makes the publisher's code-signing PKI in DIR (made with mode 0700 if missing):
        root.pem          the trust anchor the installer is built with (valid 20 years)
        intermediate.pem  the issuing CA, with the marker 1.2.840.113635.100.6.2.6 (10 years)
        leaf.pem          the signing certificate, with the marker 1.2.840.113635.100.6.1.13,
                          extended key usage codeSigning and TEAMID as subject OU (3 years)
        chain.pem         leaf then intermediate, for 'sign --chain'
        leaf.key          the signing key (mode 0600)
        root.key, intermediate.key
                          the issuing keys (mode 0600): move them offline; issue-leaf needs
                          intermediate.key, and nothing needs root.key but a new intermediate
      The certificates are named after NAME (default "Corvane"); --development adds
      "Development" to every name, as the development build's own PKI does. A folder that
      already holds any of these files is refused: keys are never overwritten.
      For tests, --leaf-ou TEXT (another OU, "" for none), --no-intermediate-marker,
      --no-leaf-marker and --no-code-signing-usage make a deliberately wrong PKI.

  issue-leaf --ca DIR --team TEAMID --out DIR2 [--role ROLE]
      Issues a new leaf under the intermediate of the PKI in DIR (root.pem, intermediate.pem
      and intermediate.key) and writes leaf.pem, leaf.key (mode 0600), chain.pem and root.pem
      into DIR2 (made with mode 0700 if missing; refused if it holds any of them). Installers
      built with that root trust it without a rebuild. ROLE is what the leaf is for:
        code-signing  apps (the default; 3 years). Sign a new version with it before the old
                      leaf expires.
        statement     release statements, for corvane-release --statement-key (1 year): its
                      extended key usage is 2.25.326365521918416423220451349684486157054 alone.
                      It cannot sign apps, and a code-signing leaf cannot sign statements.

  sign --key KEY --chain CHAIN --identifier ID BUNDLE
      Signs BUNDLE in place with the private key KEY (PEM) and the chain CHAIN (PEM, the key's
      certificate first, then the intermediates) under the signing identifier ID, replacing any
      earlier signature. Nested bundles below Contents/Frameworks, PlugIns, Helpers,
      XPCServices and Library are signed first, each with its own CFBundleIdentifier.

  verify --anchor ROOT (--requirement TEXT | --team TEAMID) BUNDLE
      Verifies BUNDLE's signature against the trust anchor ROOT (a PEM certificate; the
      system's trust store is never used) and the code requirement TEXT, or with --team the
      installer's own requirement for "app.corvane.desktop" and TEAMID. Nested code and every
      file are checked strictly, and every certificate must be valid now. Exit status 0 when
      valid; 1 with a one-line reason, naming the anchor and team checked against, otherwise.

  show BUNDLE
      Prints what BUNDLE's signature claims (identifier, team, certificate subjects from the
      leaf, nested code) without verifying it.

  help, --help, -h
      Prints this text.

  --version
      Prints the tool's version.

Exit status: 0 on success, 1 when the command fails, 2 on wrong usage.
)";

// Option names are stored without their leading dashes. `values` holds options that came with a
// value and `flags` those that stand alone; `positional` keeps the remaining words in the order
// given.
struct Arguments {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;
};

// A separate type lets main answer wrong usage with status 2 and a pointer to the help, while
// other errors end in status 1.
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
    // The first "--" ends the options and is itself dropped, so what follows is positional even
    // with leading dashes. A second "--" is then an ordinary word.
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word.starts_with("--")) {
      // The whole rest of the word is the name, so "--out=DIR" is looked up as "out=DIR" and
      // refused as unknown; the value must be a word of its own.
      const std::string name = word.substr(2);
      if (valued.contains(name)) {
        if (index + 1 == words.size()) {
          throw UsageError("--" + name + " needs a value");
        }
        // The next word is taken as it stands, even when it starts with dashes: "--name
        // --development" sets the name to "--development". An empty word is also accepted here,
        // and callers that need text check for it. emplace keeps the first value and reports a
        // repeat, which is refused.
        if (!arguments.values.emplace(name, words[++index]).second) {
          throw UsageError("--" + name + " given twice");
        }
      } else if (switches.contains(name)) {
        // Repeating a switch changes nothing, since the set holds it once.
        arguments.flags.insert(name);
      } else {
        throw UsageError("unknown option " + word);
      }
    } else {
      // A word with a single dash also lands here, as only two dashes mark an option.
      arguments.positional.push_back(word);
    }
  }
  return arguments;
}

// Checks only that the option was given; its value may still be the empty string.
std::string required(const Arguments& arguments, const std::string& name) {
  const auto found = arguments.values.find(name);
  if (found == arguments.values.end()) {
    throw UsageError("--" + name + " is required");
  }
  return found->second;
}

// Refuses no operand as well as several, so a stray word is not silently ignored.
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
  // fread returns 0 both at the end of the file and on an error, so the loop cannot tell them
  // apart; ferror does so below.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    content.append(buffer, got);
  }
  // Asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return content;
}

// The dates are read back from the certificate itself, while `years` is only the nominal lifetime
// printed beside them. The two can disagree: a leaf cut short by its intermediate still says "3
// years", which is what `note` is there to explain.
void printValidity(const std::string& what, const std::string& pem, std::chrono::years years,
                   const std::string& note = "") {
  const auto validity = codesign::validityOf(pem);
  std::cout << "  " << what << ": valid " << validity.from << " to " << validity.until << " ("
            << years.count() << " years" << note << ")\n";
}

// An empty team would make a leaf without an organisational unit, so it is refused here. A
// deliberate lack of one goes through --leaf-ou "" instead.
std::string nonEmptyTeam(const Arguments& arguments) {
  const auto team = required(arguments, "team");
  if (team.empty()) {
    throw UsageError("--team must not be empty");
  }
  return team;
}

// All options are checked before any key is made, so wrong usage leaves nothing on disk.
int makePki(const std::vector<std::string>& words) {
  const auto arguments =
      parse(words, {"out", "team", "name", "leaf-ou"},
            {"development", "no-intermediate-marker", "no-leaf-marker", "no-code-signing-usage"});
  if (!arguments.positional.empty()) {
    throw UsageError("pki takes no operands");
  }
  codesign::DevelopmentPkiOptions options;
  options.team = nonEmptyTeam(arguments);
  if (const auto name = arguments.values.find("name"); name != arguments.values.end()) {
    if (name->second.empty()) {
      throw UsageError("--name must not be empty");
    }
    options.publisherName = name->second;
  }
  // Set in either case, because the struct's own default is true while the command's default is a
  // PKI without "Development" in its names.
  options.development = arguments.flags.contains("development");
  // Presence is what counts: --leaf-ou "" sets an empty unit and so leaves the OU out, whereas no
  // --leaf-ou at all leaves the option unset and the team is used.
  if (const auto unit = arguments.values.find("leaf-ou"); unit != arguments.values.end()) {
    options.leafOrganizationalUnit = unit->second;
  }
  // The switches turn off something that is on by default, hence the negations here and below.
  options.intermediateMarker = !arguments.flags.contains("no-intermediate-marker");
  options.leafMarker = !arguments.flags.contains("no-leaf-marker");
  options.leafCodeSigningUsage = !arguments.flags.contains("no-code-signing-usage");
  const std::filesystem::path out = required(arguments, "out");
  const auto pki = codesign::makeDevelopmentPki(options);
  // The whole PKI exists in memory by now, so a failure while making it does not touch the folder.
  codesign::writePki(pki, out);
  std::cout << (options.development ? "development PKI" : "code-signing PKI") << " of \""
            << options.publisherName << "\" for team " << options.team << " in " << out.string()
            << "\n";
  printValidity("root.pem (the installer's anchor)", pki.rootPem, codesign::rootLifetime);
  printValidity("intermediate.pem", pki.intermediatePem, codesign::intermediateLifetime);
  printValidity("leaf.pem", pki.leafPem, codesign::leafLifetime);
  std::cout << "Sign with leaf.key and chain.pem. Move root.key and intermediate.key offline: "
               "they issue new leaves under this root (issue-leaf --ca), and whoever holds them "
               "can sign as you.\n";
  return 0;
}

// Reads the issuing part of an existing PKI, makes a leaf under it and writes that leaf to a
// second folder. The PKI's own folder is only read.
int issueLeaf(const std::vector<std::string>& words) {
  const auto arguments = parse(words, {"ca", "team", "out", "role"}, {});
  if (!arguments.positional.empty()) {
    throw UsageError("issue-leaf takes no operands");
  }
  codesign::DevelopmentPkiOptions options;
  options.team = nonEmptyTeam(arguments);
  // Without --role the struct's default, code signing, applies.
  if (const auto role = arguments.values.find("role"); role != arguments.values.end()) {
    const auto named = codesign::leafRoleNamed(role->second);
    if (!named) {
      throw UsageError("unknown --role " + role->second + " (known: code-signing, statement)");
    }
    options.role = *named;
  }
  // The lifetime must be picked after the role, and explicitly: the struct's default of
  // leafLifetime would give a statement leaf three years instead of one.
  const auto lifetime = options.role == codesign::LeafRole::releaseStatement
                            ? codesign::statementLeafLifetime
                            : codesign::leafLifetime;
  options.leafValidUntil = std::chrono::duration_cast<std::chrono::seconds>(lifetime);
  const std::filesystem::path ca = required(arguments, "ca");
  const std::filesystem::path out = required(arguments, "out");
  // readIssuingPki checks that the three files belong together before anything is signed, and the
  // new leaf is complete before writeLeaf creates a folder.
  const auto issued = codesign::issueLeaf(codesign::readIssuingPki(ca), options);
  codesign::writeLeaf(issued, out);
  std::cout << codesign::leafRoleName(options.role) << " leaf for team " << options.team
            << " under " << (ca / "intermediate.pem").string() << " in " << out.string() << "\n";
  // With two years left on the intermediate, a code-signing leaf is printed with dates two years
  // apart but still labelled "3 years", so the note explains the gap.
  printValidity("leaf.pem", issued.leafPem, lifetime, ", never past the intermediate");
  printValidity("intermediate.pem", issued.intermediatePem, codesign::intermediateLifetime);
  std::cout << "Sign with " << (out / "leaf.key").string() << " and "
            << (out / "chain.pem").string() << ".\n";
  return 0;
}

// The bundle is the one positional word, so it may stand before, between or after the options.
int sign(const std::vector<std::string>& words) {
  const auto arguments = parse(words, {"key", "chain", "identifier"}, {});
  const auto bundle = onlyBundle(arguments);
  const auto key = required(arguments, "key");
  const auto chain = required(arguments, "chain");
  const auto identifier = required(arguments, "identifier");
  if (identifier.empty()) {
    throw UsageError("--identifier must not be empty");
  }
  // Loaded before signBundle runs, so a key or chain that cannot be loaded leaves the bundle as it
  // was.
  const auto identity = codesign::SigningIdentity::load(key, chain);
  codesign::signBundle(bundle, identity, identifier);
  std::cout << bundle.string() << ": signed as \"" << identifier << "\" for team "
            << identity.team() << "\n";
  return 0;
}

// Gives the verdict both as text and as exit status: a valid bundle goes to standard output with
// 0, a refused one to standard error with 1.
int verify(const std::vector<std::string>& words) {
  const auto arguments = parse(words, {"anchor", "requirement", "team"}, {});
  const auto bundle = onlyBundle(arguments);
  const bool hasRequirement = arguments.values.contains("requirement");
  // The two values are equal when both options are given or neither is, and both cases are wrong
  // usage.
  if (hasRequirement == arguments.values.contains("team")) {
    throw UsageError("give exactly one of --requirement and --team");
  }
  const auto anchorFile = required(arguments, "anchor");
  // The text of --requirement is passed on unchanged; with --team, appCodeRequirement builds the
  // requirement from the team.
  const std::string requirement = hasRequirement ? arguments.values.at("requirement")
                                                 : appCodeRequirement(arguments.values.at("team"));
  // Read outside the try block, so an unreadable anchor is reported by main as a plain error and
  // not as an invalid bundle.
  const std::string anchor = readText(anchorFile);
  try {
    const auto summary = platform::verifyCodeSignature(bundle, anchor, requirement);
    std::cout << bundle.string() << ": valid (identifier \"" << summary.identifier << "\", team \""
              << summary.team << "\")\n";
    return 0;
  } catch (const std::exception& error) {
    // Names what the bundle was checked against, because a mismatch may come from the wrong anchor
    // or team and not from the bundle.
    std::cerr << bundle.string() << ": invalid: " << error.what() << " (checked against the anchor "
              << anchorFile
              << (hasRequirement ? std::string(" and the given requirement")
                                 : " and team " + arguments.values.at("team"))
              << "; use --anchor and --team for another publisher's root)\n";
    return 1;
  }
}

// Takes no options, so the empty sets make parse refuse any word that starts with two dashes,
// unless it follows "--".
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
  // Drops the program name. With argc 3 this leaves two words; with argc 0 the minimum keeps the
  // start from passing the end, and the list is empty.
  const std::vector<std::string> all(argv + std::min(argc, 1), argv + argc);
  if (all.empty()) {
    // Without a command the text goes to standard error with the usage status; help that was asked
    // for goes to standard output with 0.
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
    // With extra words this does not match, and "--version" ends up below as an unknown command.
    if (command == "--version" && rest.empty()) {
      std::cout << "corvane-codesign " << build::version << "\n";
      return 0;
    }
    // Every command takes --help, which shows them all.
    const bool known = command == "pki" || command == "issue-leaf" || command == "sign" ||
                       command == "verify" || command == "show";
    // Only as the sole word after the command: "pki --out DIR --help" reaches parse, which refuses
    // --help as unknown. A bundle that is really named "-h" can be given as "show -- -h".
    if (known && rest.size() == 1 && (rest.front() == "--help" || rest.front() == "-h")) {
      std::cout << helpText;
      return 0;
    }
    if (command == "pki") {
      return makePki(rest);
    }
    if (command == "issue-leaf") {
      return issueLeaf(rest);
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
    // Thrown inside the try block, so an unknown command gets the same answer as any other wrong
    // usage.
    throw UsageError("unknown command " + command);
  } catch (const UsageError& error) {
    // This handler has to come before the one for std::exception, which would also match a
    // UsageError and return 1.
    std::cerr << "corvane-codesign: " << error.what() << "\n"
              << "Run 'corvane-codesign --help' for usage.\n";
    return usageStatus;
  } catch (const std::exception& error) {
    std::cerr << "corvane-codesign: " << error.what() << "\n";
    return 1;
  }
}
