// The program's entry as a user meets it: a bundle whose configuration is wrong ends the program
// at once with status 0, before it even connects to a display, leaving one line that says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/build_config.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/temporary_directory.h"

extern char** environ;

namespace corvane {
namespace {

using testing::ProgramLaunch;
using testing::SpawnedProgram;
using testing::TemporaryDirectory;

const std::filesystem::path shipped = CORVANE_INSTALLER_BUNDLE;

std::string plistWithOrigin(const std::string& entry) {
  std::string plist = testing::readFile(shipped / "Contents/Info.plist");
  const std::string key = "<key>InstallerOrigin</key>";
  const auto at = plist.find(key);
  const auto end = plist.find("</string>", at) + std::string("</string>").size();
  return plist.replace(at, end - at, entry);
}

// A copy of the built bundle with its Info.plist and Locales.json replaced when given.
std::filesystem::path bundleCopy(const TemporaryDirectory& folder,
                                 const std::optional<std::string>& infoPlist,
                                 const std::optional<std::string>& locales) {
  const auto bundle = folder / "Corvane Installer.app";
  std::filesystem::create_directories(bundle / "Contents/MacOS");
  std::filesystem::create_directories(bundle / "Contents/Resources");
  std::filesystem::copy_file(shipped / "Contents/MacOS/corvane-installer",
                             bundle / "Contents/MacOS/corvane-installer");
  testing::writeFile(bundle / "Contents/Info.plist",
                     infoPlist.value_or(testing::readFile(shipped / "Contents/Info.plist")));
  if (locales) {
    testing::writeFile(bundle / "Contents/Resources/Locales.json", *locales);
  }
  return bundle;
}

struct ProgramRun {
  int status;
  std::string output;  // standard output and error
};

// Runs `program` where no display can be reached: a program that gets as far as making its
// application aborts, one that stops first exits with its own status.
ProgramRun runProgramWithoutDisplay(const std::filesystem::path& program,
                                    const TemporaryDirectory& folder,
                                    const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> environment = {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "LANG=C.UTF-8"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("PATH=", 0) == 0 || text.rfind("ASAN_OPTIONS=", 0) == 0 ||
        text.rfind("TSAN_OPTIONS=", 0) == 0 || text.rfind("UBSAN_OPTIONS=", 0) == 0) {
      environment.push_back(text);
    }
  }
  ProgramLaunch launch;
  launch.command = {program.string()};
  launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
  launch.environment = std::move(environment);
  launch.outputFile = folder / "output.txt";
  const int status = SpawnedProgram(launch).finish(std::chrono::hours(1));
  return {status, testing::readFile(folder / "output.txt")};
}

ProgramRun runWithoutDisplay(const std::filesystem::path& bundle,
                             const TemporaryDirectory& folder) {
  return runProgramWithoutDisplay(bundle / "Contents/MacOS/corvane-installer", folder);
}

const std::string validLocales = R"({"en": {"title": "Corvane Installer"}, "de": {"title": "x"}})";

TEST(Entry, AWellConfiguredBundleGoesOnToTheDisplay) {
  TemporaryDirectory folder;
  // The control for the cases below: this one does try to open its window.
  const ProgramRun run = runWithoutDisplay(bundleCopy(folder, std::nullopt, validLocales), folder);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.output.find("configuration:"), std::string::npos) << run.output;
}

TEST(Entry, ConfigurationProblemsEndWithOneLineAndStatusZero) {
  const std::string origin(build::productionOrigin);
  struct Case {
    const char* name;
    std::optional<std::string> infoPlist;
    std::optional<std::string> locales;
    std::string reason;  // in the failure line, which begins "configuration: "
  };
  const std::vector<Case> cases = {
      {"no InstallerOrigin", plistWithOrigin(""), validLocales,
       "Info.plist has no \"InstallerOrigin\" string"},
      {"InstallerOrigin not a string",
       plistWithOrigin("<key>InstallerOrigin</key><integer>1</integer>"), validLocales,
       "Info.plist has no \"InstallerOrigin\" string"},
      {"trailing slash",
       plistWithOrigin("<key>InstallerOrigin</key><string>" + origin + "/</string>"), validLocales,
       "\"InstallerOrigin\" is \"" + origin + "/\", neither the production origin"},
      {"upper-case letter",
       plistWithOrigin("<key>InstallerOrigin</key><string>HTTPS" + origin.substr(5) + "</string>"),
       validLocales, "\"InstallerOrigin\" is \"HTTPS" + origin.substr(5) + "\""},
      {"another origin",
       plistWithOrigin("<key>InstallerOrigin</key><string>https://elsewhere.example</string>"),
       validLocales, "\"InstallerOrigin\" is \"https://elsewhere.example\", neither"},
      {"no Info.plist dictionary", "not a property list", validLocales,
       "Contents/Info.plist is not a property list dictionary"},
      {"no Locales.json", std::nullopt, std::nullopt, "Locales.json cannot be read: open "},
      {"Locales.json not JSON", std::nullopt, "{", "Locales.json is not JSON: "},
      {"no en table", std::nullopt, R"({"zh": {"title": "安装器"}, "de": {"title": "x"}})",
       "Locales.json has no \"en\" table"},
      {"a text is a number", std::nullopt, R"({"en": {"title": "x", "quit": 3}})",
       "Locales.json has \"en\" \"quit\", which is not a string"},
  };
  for (const auto& c : cases) {
    TemporaryDirectory folder;
    const ProgramRun run = runWithoutDisplay(bundleCopy(folder, c.infoPlist, c.locales), folder);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.output.rfind("Corvane installer: configuration: ", 0), 0u)
        << c.name << ": " << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.name << ": " << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1)
        << c.name << ": " << run.output;
  }
}

TEST(Entry, AProgramCopiedOutOfItsBundleSaysSo) {
  TemporaryDirectory folder;
  const auto program = folder / "corvane-installer";
  std::filesystem::copy_file(shipped / "Contents/MacOS/corvane-installer", program);
  const ProgramRun run = runProgramWithoutDisplay(program, folder);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "Corvane installer: configuration: the program " + program.string() +
                            " does not run from a bundle (BUNDLE/Contents/MacOS/PROGRAM)\n");
}

// --help and --version answer before the bundle is looked at and before a display is needed; any
// other argument is ignored, and the installer goes on as without it.
TEST(Entry, HelpAndVersionAnswerAndEndWithStatusZero) {
  const std::string version = "corvane-installer " + std::string(build::version) + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool inBundle;
    std::string output;  // the start of it
  };
  const std::vector<Case> cases = {
      {"--version", {"--version"}, true, version},
      {"--version out of the bundle", {"--version"}, false, version},
      {"--help", {"--help"}, true, "usage: corvane-installer [--help | --version]\n"},
      {"--help out of the bundle",
       {"--help"},
       false,
       "usage: corvane-installer [--help | --version]\n"},
      {"the first of the two answers", {"--bogus", "--version", "--help"}, true, version},
  };
  for (const Case& c : cases) {
    TemporaryDirectory folder;
    std::filesystem::path program = folder / "corvane-installer";
    if (c.inBundle) {
      program = bundleCopy(folder, std::nullopt, validLocales) / "Contents/MacOS/corvane-installer";
    } else {
      std::filesystem::copy_file(shipped / "Contents/MacOS/corvane-installer", program);
    }
    const ProgramRun run = runProgramWithoutDisplay(program, folder, c.arguments);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.output;
    EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << c.name << ": " << run.output;
  }
  // A copy out of its bundle, asked for neither, goes on to the bundle check.
  TemporaryDirectory folder;
  const auto program = folder / "corvane-installer";
  std::filesystem::copy_file(shipped / "Contents/MacOS/corvane-installer", program);
  const ProgramRun lone = runProgramWithoutDisplay(program, folder, {"--bogus"});
  EXPECT_EQ(lone.status, 0);
  EXPECT_EQ(lone.output.rfind("Corvane installer: configuration: the program ", 0), 0u)
      << lone.output;
}

TEST(Entry, AnyOtherArgumentIsIgnored) {
  TemporaryDirectory folder;
  // As the control above: a well-configured bundle goes on to the display, whatever it is given.
  const ProgramRun run = runProgramWithoutDisplay(
      bundleCopy(folder, std::nullopt, validLocales) / "Contents/MacOS/corvane-installer", folder,
      {"--bogus", "-h", "install"});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.output.find("usage:"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace corvane
