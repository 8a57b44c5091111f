/*
 * Checks how a bundle's folder is derived from the path of its program and how resources are read
 * from a bundle. The first test uses made-up paths, apart from one question about the running
 * program; the second lays out a small bundle in a temporary folder and reads from it. A refusal
 * shows as an empty optional, not as an exception.
 */
#include "platform/main_bundle/main_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

TEST(MainBundle, IsTheFolderAboveContentsMacOS) {
  EXPECT_EQ(bundleURLOfExecutable("/opt/Corvane Installer.app/Contents/MacOS/corvane-installer"),
            std::filesystem::path("/opt/Corvane Installer.app"));
  EXPECT_EQ(bundleURLOfExecutable("/usr/bin/corvane-installer"), std::nullopt);
  EXPECT_EQ(bundleURLOfExecutable("/x/Contents/Other/corvane-installer"), std::nullopt);
  // Here Contents lies directly under the root, so no named folder is left to be the bundle.
  EXPECT_EQ(bundleURLOfExecutable("/Contents/MacOS/corvane-installer"), std::nullopt);
  // The test program itself does not run from a bundle.
  EXPECT_FALSE(mainBundle());
}

TEST(MainBundle, ReadsAResourceThatIsARegularFile) {
  TemporaryDirectory folder;
  const auto app = folder / "I.app";
  writeFile(app / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>InstallerOrigin</key><string>https://corvane.app</string></dict></plist>");
  // This write must come before the symbolic link is made, since the link needs Contents/Resources
  // to exist.
  writeFile(app / "Contents/Resources/Locales.json", R"({"en": {}})");
  writeFile(folder / "elsewhere.json", R"({"en": {"title": "elsewhere"}})");
  // The target is an ordinary, readable file, so the refusal below is due to the link itself and
  // not to what it leads to.
  std::filesystem::create_symlink(folder / "elsewhere.json",
                                  app / "Contents/Resources/Linked.json");
  std::filesystem::create_directories(app / "Contents/Resources/Folder.json");
  // The 2048 bytes lie between the two limits tried below: with 1024 the resource is refused
  // rather than cut short, with 4096 it is read whole.
  writeFile(app / "Contents/Resources/Large.json", std::string(2048, ' '));

  const auto bundle = Bundle::open(app);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->stringValue("InstallerOrigin"), "https://corvane.app");
  EXPECT_EQ(readResource(*bundle, "Locales", "json"), R"({"en": {}})");
  EXPECT_EQ(readResource(*bundle, "Missing", "json"), std::nullopt);
  EXPECT_EQ(readResource(*bundle, "Linked", "json"), std::nullopt);
  EXPECT_EQ(readResource(*bundle, "Folder", "json"), std::nullopt);
  EXPECT_EQ(readResource(*bundle, "Large", "json", 1024), std::nullopt);
  EXPECT_EQ(readResource(*bundle, "Large", "json", 4096), std::string(2048, ' '));
}

}  // namespace
}  // namespace corvane::platform
