// What the release tool refuses to publish, and that a refusal leaves the release tree untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temporary_directory.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;
namespace fs = std::filesystem;

std::string infoPlist(const std::string& identifier, const std::string& shortVersion,
                      const std::string& bundleVersion) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier +
         "</string><key>CFBundleExecutable</key><string>Corvane</string>"
         "<key>CFBundleShortVersionString</key><string>" +
         shortVersion + "</string><key>CFBundleVersion</key><string>" + bundleVersion +
         "</string></dict></plist>\n";
}

fs::path writeUnsignedApp(const fs::path& parent, const std::string& shortVersion,
                          const std::string& bundleVersion,
                          const std::string& identifier = "app.corvane.desktop") {
  const fs::path app = parent / "Corvane.app";
  writeFile(app / "Contents/Info.plist", infoPlist(identifier, shortVersion, bundleVersion));
  writeFile(app / "Contents/MacOS/Corvane", "binary");
  return app;
}

bool isEmptyOrMissing(const fs::path& tree) {
  return !fs::exists(tree) || fs::is_empty(tree);
}

TEST(ReleasePackage, RefusesBadTextBeforeBuildingAnyPath) {
  TemporaryDirectory folder;
  const fs::path app = writeUnsignedApp(folder / "build", "3.1.4", "3.1.4");
  struct Case {
    std::string version;
    std::string arch;
    std::string storage;
    std::string message;
  };
  const Case cases[] = {
      {"3.1", "arm64", "https://s.example.test", "--version"},
      {"3.1.4-beta", "arm64", "https://s.example.test", "--version"},
      {"../../3.1.4", "arm64", "https://s.example.test", "--version"},
      {"3.1.4/../../x", "arm64", "https://s.example.test", "--version"},
      {"3.1.4", "ARM64", "https://s.example.test", "--arch"},
      {"3.1.4", "x86_64", "https://s.example.test", "--arch"},
      {"3.1.4", "../arm64", "https://s.example.test", "--arch"},
      {"3.1.4", "arm64", "http://s.example.test", "--storage"},
      {"3.1.4", "arm64", "https://s.example.test/", "--storage"},
      {"3.1.4", "arm64", "https://s.example.test/releases", "--storage"},
  };
  for (const Case& c : cases) {
    PackageRequest request{app, c.version, c.arch, c.storage, folder / "tree", "", "CORVANEDEV"};
    try {
      packageRelease(request);
      ADD_FAILURE() << "published " << c.version << " " << c.arch << " " << c.storage;
    } catch (const ReleaseError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_TRUE(isEmptyOrMissing(folder / "tree")) << c.version << " " << c.arch;
  }
}

TEST(ReleasePackage, RefusesAnAppThatIsNotThisRelease) {
  TemporaryDirectory folder;
  struct Case {
    std::string name;
    std::string shortVersion;
    std::string bundleVersion;
    std::string identifier;
    std::string message;
  };
  const Case cases[] = {
      {"short version differs", "3.1.5", "3.1.4", "app.corvane.desktop",
       "CFBundleShortVersionString"},
      {"bundle version differs", "3.1.4", "3.1.5", "app.corvane.desktop", "CFBundleVersion"},
      {"bundle version with a suffix", "3.1.4", "3.1.4.1", "app.corvane.desktop",
       "CFBundleVersion"},
      {"another app", "3.1.4", "3.1.4", "app.corvane.Desktop", "CFBundleIdentifier"},
  };
  for (const Case& c : cases) {
    const fs::path build = folder / c.name;
    const fs::path app = writeUnsignedApp(build, c.shortVersion, c.bundleVersion, c.identifier);
    PackageRequest request{app, "3.1.4",     "arm64", "https://s.example.test", build / "tree",
                           "",  "CORVANEDEV"};
    try {
      packageRelease(request);
      ADD_FAILURE() << "published: " << c.name;
    } catch (const ReleaseError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
    EXPECT_TRUE(isEmptyOrMissing(build / "tree")) << c.name;
  }
}

TEST(ReleasePackage, RefusesAnythingButARealCorvaneAppFolder) {
  TemporaryDirectory folder;
  const fs::path real = writeUnsignedApp(folder / "real", "3.1.4", "3.1.4");
  fs::create_directories(folder / "linked");
  fs::create_directory_symlink(real, folder / "linked/Corvane.app");
  fs::create_directories(folder / "renamed");
  fs::copy(real, folder / "renamed/Other.app", fs::copy_options::recursive);
  writeFile(folder / "file/Corvane.app", "not a folder");
  fs::create_directories(folder / "empty/Corvane.app");

  for (const fs::path& app :
       {folder / "linked/Corvane.app", folder / "renamed/Other.app", folder / "file/Corvane.app",
        folder / "empty/Corvane.app", folder / "missing/Corvane.app"}) {
    PackageRequest request{app, "3.1.4",     "x64", "https://s.example.test", folder / "tree",
                           "",  "CORVANEDEV"};
    EXPECT_THROW(packageRelease(request), ReleaseError) << app;
    EXPECT_TRUE(isEmptyOrMissing(folder / "tree")) << app;
  }
}

TEST(ReleasePackage, RefusesAnUnsignedApp) {
  TemporaryDirectory folder;
  const fs::path app = writeUnsignedApp(folder / "build", "3.1.4", "3.1.4");
  PackageRequest request{app, "3.1.4",     "arm64", "https://s.example.test", folder / "tree",
                         "",  "CORVANEDEV"};
  try {
    packageRelease(request);
    ADD_FAILURE() << "published an unsigned app";
  } catch (const ReleaseError& error) {
    EXPECT_NE(std::string(error.what()).find("signature"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(isEmptyOrMissing(folder / "tree"));
}

}  // namespace
}  // namespace corvane::release_tool
