/*
 * Covers how a program finds the bundle it runs from and how files are read out of a bundle. The
 * first test works mostly on path texts; the second builds a small bundle in a temporary folder,
 * reads from it, and then checks that each kind of unsuitable file is refused with its own error
 * number.
 */
#include "platform/main_bundle/main_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "foundation/errors.h"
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
  // The layout fits, but the folder above Contents would be the root itself, which is not accepted
  // as a bundle.
  EXPECT_EQ(bundleURLOfExecutable("/Contents/MacOS/corvane-installer"), std::nullopt);
  // The test program itself does not run from a bundle, and the refusal says so.
  try {
    requireMainBundle();
    ADD_FAILURE() << "the test program has a bundle";
  } catch (const BundleError& error) {
    EXPECT_NE(std::string(error.what()).find(" does not run from a bundle"), std::string::npos)
        << error.what();
  }
}

TEST(MainBundle, ReadsAResourceThatIsARegularFile) {
  TemporaryDirectory folder;
  const auto app = folder / "I.app";
  writeFile(app / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>InstallerOrigin</key><string>https://corvane.app</string></dict></plist>");
  writeFile(app / "Contents/Resources/Locales.json", R"({"en": {}})");
  writeFile(folder / "elsewhere.json", R"({"en": {"title": "elsewhere"}})");
  // The link's target is a readable file with valid JSON, so the refusal below can only be due to
  // the link.
  std::filesystem::create_symlink(folder / "elsewhere.json",
                                  app / "Contents/Resources/Linked.json");
  std::filesystem::create_directories(app / "Contents/Resources/Folder.json");
  // One file serves both sides of the limit: its 2048 bytes are read under a limit of 4096 and
  // refused under 1024.
  writeFile(app / "Contents/Resources/Large.json", std::string(2048, ' '));

  const auto bundle = Bundle::open(app);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->stringValue("InstallerOrigin"), "https://corvane.app");
  EXPECT_EQ(requireResource(*bundle, "Locales", "json"), R"({"en": {}})");
  EXPECT_EQ(requireResource(*bundle, "Large", "json", 4096), std::string(2048, ' '));
  // Each refusal names the file and why.
  struct Refused {
    const char* name;
    std::size_t limit;
    int errorNumber;
  };
  // The error number tells the cases apart: ENOENT for no file, ELOOP for a link that is not
  // followed, EINVAL for a folder, EFBIG for a file over the limit.
  for (const Refused& row : {Refused{"Missing", 1024, ENOENT}, Refused{"Linked", 1024, ELOOP},
                             Refused{"Folder", 1024, EINVAL}, Refused{"Large", 1024, EFBIG}}) {
    try {
      requireResource(*bundle, row.name, "json", row.limit);
      ADD_FAILURE() << row.name << " was read";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.errorNumber(), row.errorNumber) << row.name << ": " << error.what();
      // For the link, this is the path of the link inside the bundle, not of the file it points
      // to.
      EXPECT_EQ(error.path(), app / "Contents/Resources" / (std::string(row.name) + ".json"));
    }
  }
}

}  // namespace
}  // namespace corvane::platform
