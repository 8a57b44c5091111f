// What `cmake --install` puts on a system: the installer's bundle, a command that runs it, its
// desktop entry under the names the program gives its window, and its icons in every size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/entry/desktop_identity.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> desktopEntry(const fs::path& file) {
  std::istringstream lines(testing::readFile(file));
  std::map<std::string, std::string> keys;
  std::string line;
  bool inGroup = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
    } else if (inGroup && line.find('=') != std::string::npos && line.front() != '#') {
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return keys;
}

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& file) {
  const std::string data = testing::readFile(file);
  if (data.size() < 24 || data.compare(1, 3, "PNG") != 0 || data.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  const auto number = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
      value = value << 8 | static_cast<unsigned char>(data[at + index]);
    }
    return value;
  };
  return {number(16), number(20)};
}

// Runs `command` to its end; its output goes to `log`. The exit status.
int runToEnd(const std::vector<std::string>& command, const fs::path& log) {
  testing::ProgramLaunch launch;
  launch.command = command;
  launch.outputFile = log;
  return testing::SpawnedProgram(launch).finish(std::chrono::minutes(4));
}

TEST(Installation, PutsTheBundleItsCommandItsDesktopEntryAndIcons) {
  testing::TemporaryDirectory work;
  const fs::path prefix = work / "usr";
  const fs::path log = work / "install.log";
  ASSERT_EQ(
      runToEnd({CORVANE_CMAKE, "--install", CORVANE_BUILD_DIR, "--prefix", prefix.string()}, log),
      0)
      << testing::readFile(log);

  const fs::path bundle = prefix / "lib/corvane-installer/Corvane Installer.app";
  for (const char* part :
       {"Contents/Info.plist", "Contents/MacOS/corvane-installer",
        "Contents/Resources/Locales.json", "Contents/Helpers/corvane-policy-check",
        "Contents/Helpers/corvane-proxy-lookup", "Contents/Resources/app.corvane.installer.png"}) {
    EXPECT_TRUE(fs::is_regular_file(bundle / part)) << part;
  }
  for (const char* program :
       {"Contents/MacOS/corvane-installer", "Contents/Helpers/corvane-policy-check",
        "Contents/Helpers/corvane-proxy-lookup"}) {
    EXPECT_EQ(::access((bundle / program).c_str(), X_OK), 0) << program;
  }
  // The command is a relative link into the bundle: the program finds its bundle through it.
  const fs::path command = prefix / "bin/corvane-installer";
  ASSERT_TRUE(fs::is_symlink(command));
  EXPECT_TRUE(fs::read_symlink(command).is_relative());
  EXPECT_EQ(fs::canonical(command), fs::canonical(bundle / "Contents/MacOS/corvane-installer"));

  const fs::path entry =
      prefix / "share/applications" / (std::string(installerDesktopFileName) + ".desktop");
  ASSERT_TRUE(fs::is_regular_file(entry));
  // As desktops read it (desktop-file-utils' checker of the specification).
  ASSERT_TRUE(fs::exists("/usr/bin/desktop-file-validate")) << "desktop-file-utils is missing";
  EXPECT_EQ(runToEnd({"/usr/bin/desktop-file-validate", entry.string()}, work / "validate.log"), 0)
      << testing::readFile(work / "validate.log");
  const auto keys = desktopEntry(entry);
  EXPECT_EQ(keys.at("Type"), "Application");
  EXPECT_EQ(keys.at("Name"), "Corvane Installer");
  EXPECT_EQ(keys.at("Exec"), command.filename().string());
  EXPECT_EQ(keys.at("Icon"), installerDesktopFileName);
  EXPECT_EQ(keys.at("StartupWMClass"), installerWindowClass);
  EXPECT_EQ(keys.at("Terminal"), "false");

  const fs::path icons = prefix / "share/icons/hicolor";
  const std::string icon = std::string(installerDesktopFileName);
  const std::string svg = testing::readFile(icons / "scalable/apps" / (icon + ".svg"));
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  for (const std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(pngSize(icons / folder / "apps" / (icon + ".png")), std::make_pair(size, size))
        << folder;
  }
}

}  // namespace
}  // namespace corvane
