// The program's entry as a user meets it: a bundle whose configuration is wrong ends the program
// at once with status 0, before it even connects to a display.
#include <gtest/gtest.h>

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

// Runs the bundle's program where no display can be reached: a program that gets as far as
// making its application aborts, one that stops first exits with its own status.
int runWithoutDisplay(const std::filesystem::path& bundle) {
  std::vector<std::string> environment = {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "LANG=C.UTF-8"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("PATH=", 0) == 0 || text.rfind("ASAN_OPTIONS=", 0) == 0 ||
        text.rfind("TSAN_OPTIONS=", 0) == 0 || text.rfind("UBSAN_OPTIONS=", 0) == 0) {
      environment.push_back(text);
    }
  }
  // Standard output and error go to /dev/null.
  ProgramLaunch launch;
  launch.command = {(bundle / "Contents/MacOS/corvane-installer").string()};
  launch.environment = std::move(environment);
  return SpawnedProgram(launch).finish(std::chrono::hours(1));
}

const std::string validLocales = R"({"en": {"title": "Corvane Installer"}, "de": {"title": "x"}})";

TEST(Entry, AWellConfiguredBundleGoesOnToTheDisplay) {
  TemporaryDirectory folder;
  // The control for the cases below: this one does try to open its window.
  EXPECT_NE(runWithoutDisplay(bundleCopy(folder, std::nullopt, validLocales)), 0);
}

TEST(Entry, ConfigurationProblemsEndQuietlyWithStatusZero) {
  const std::string origin(build::productionOrigin);
  struct Case {
    const char* name;
    std::optional<std::string> infoPlist;
    std::optional<std::string> locales;
  };
  const std::vector<Case> cases = {
      {"no InstallerOrigin", plistWithOrigin(""), validLocales},
      {"InstallerOrigin not a string",
       plistWithOrigin("<key>InstallerOrigin</key><integer>1</integer>"), validLocales},
      {"trailing slash",
       plistWithOrigin("<key>InstallerOrigin</key><string>" + origin + "/</string>"), validLocales},
      {"upper-case letter",
       plistWithOrigin("<key>InstallerOrigin</key><string>HTTPS" + origin.substr(5) + "</string>"),
       validLocales},
      {"no Info.plist dictionary", "not a property list", validLocales},
      {"no Locales.json", std::nullopt, std::nullopt},
      {"Locales.json not JSON", std::nullopt, "{"},
      {"no en table", std::nullopt, R"({"zh": {"title": "安装器"}, "de": {"title": "x"}})"},
      {"a text is a number", std::nullopt, R"({"en": {"title": "x", "quit": 3}})"},
  };
  for (const auto& c : cases) {
    TemporaryDirectory folder;
    EXPECT_EQ(runWithoutDisplay(bundleCopy(folder, c.infoPlist, c.locales)), 0) << c.name;
  }
}

}  // namespace
}  // namespace corvane
