/*
 * Checks that the application at the legacy path is deleted only when it is a genuine copy: a real
 * bundle, with the expected identifier, signed by the expected team and unchanged since. The
 * fixture lays out a temporary applications folder and makes the test PKI's root the signing
 * anchor, so bundles signed in a test can pass as genuine. Where nothing may change, a test takes
 * an inventory before and after the removal and compares the two.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/installer.h"
#include "engine/removal/removal.h"
#include "foundation/plain_main_loop.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/process/child_process.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// Every item below `folder` with its kind, links not followed: what "left untouched" compares.
std::map<std::string, fs::file_type> inventory(const fs::path& folder) {
  std::map<std::string, fs::file_type> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The iterator does not descend into linked directories, and symlink_status reports a link as
    // a link, so replacing a link by its target would show as a difference.
    items.emplace(entry.path().lexically_relative(folder).string(), entry.symlink_status().type());
  }
  return items;
}

class RemoveLegacyApp : public ::testing::Test {
 protected:
  // The body runs after every member is initialized, so the PKI is ready here although it is
  // declared last.
  RemoveLegacyApp() { environment.settings.codeSigningAnchorPem = pki.rootPem; }

  void removeLegacy() {
    const MacInstaller installer(testing::productionOrigin(environment), environment);
    removeLegacyApp(applications, installer.environment().settings);
  }
  // A copy of the desktop application signed by the publisher, at `bundle`.
  void makeGenuineCopy(const fs::path& bundle) {
    testing::makeBundle(bundle);
    testing::signBundle(bundle, pki);
  }

  // Members initialize in this order and later ones read earlier ones: the environment needs the
  // folder and the loop, and both paths come from the environment. Destruction runs backwards, so
  // the temporary folder goes last.
  TemporaryDirectory root;
  PlainMainLoop mainLoop;
  InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
  const fs::path applications = environment.settings.applicationsFolder;
  const fs::path legacy = applications / "systemhelper.app";
  const codesign::DevelopmentPki pki = testing::makeTestPki();
};

TEST_F(RemoveLegacyApp, AGenuineSignedCopyIsRemoved) {
  makeGenuineCopy(legacy);
  testing::makeBundle(applications / "Corvane.app");
  removeLegacy();
  // Looking at the entry itself means a dangling link left at this path would also count as still
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(legacy)));
  EXPECT_TRUE(fs::exists(applications / "Corvane.app/Contents/Info.plist"));
}

TEST_F(RemoveLegacyApp, NothingThereChangesNothing) {
  testing::makeBundle(applications / "Other.app");
  const auto before = inventory(applications);
  EXPECT_NO_THROW(removeLegacy());
  EXPECT_EQ(inventory(applications), before);
}

TEST_F(RemoveLegacyApp, WhatIsNotAGenuineCopyIsLeftAlone) {
  const auto otherTeam = testing::makeTestPki("OTHERTEAM1");
  const std::map<std::string, std::function<void()>> legacyItems{
      {"a link to a genuine copy",
       [&] {
         makeGenuineCopy(root / "elsewhere/systemhelper.app");
         fs::create_directory_symlink(root / "elsewhere/systemhelper.app", legacy);
       }},
      {"a plain file", [&] { testing::writeFile(legacy, "not a bundle"); }},
      {"a signed bundle with another identifier",
       [&] {
         // The bundle and its signature carry the same other identifier, so they agree with each
         // other and only the identifier sets this copy apart.
         testing::makeBundle(legacy, [](auto& contents) { contents.identifier = "app.other"; });
         testing::signBundle(legacy, pki, "app.other");
       }},
      {"an unsigned bundle", [&] { testing::makeBundle(legacy); }},
      {"a bundle signed by another team",
       [&] {
         testing::makeBundle(legacy);
         testing::signBundle(legacy, otherTeam);
       }},
      {"a genuine copy changed after signing",
       [&] {
         makeGenuineCopy(legacy);
         testing::writeFile(legacy / "Contents/Resources/added", "x");
       }},
  };
  // Each turn starts clean: the link's target is cleared before the item is made, and the item at
  // the legacy path after the check.
  for (const auto& [what, make] : legacyItems) {
    fs::remove_all(root / "elsewhere");
    make();
    // The inventory covers the whole root, not just the applications folder, so deleting the
    // link's target elsewhere would be noticed.
    const auto before = inventory(root.path());
    EXPECT_NO_THROW(removeLegacy()) << what;
    EXPECT_EQ(inventory(root.path()), before) << what;
    fs::remove_all(legacy);
  }
}

TEST_F(RemoveLegacyApp, ACopyThatCannotBeDeletedIsLeftWithALineSayingWhy) {
  makeGenuineCopy(legacy);
  // Run as a user who cannot delete it: the folder and copy belong to root.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
  // The other user must be able to read the whole bundle, so that the signature check passes and
  // the attempt fails at the deletion.
  for (const auto& entry : fs::recursive_directory_iterator(applications)) {
    fs::permissions(entry.path(), fs::perms::others_read,
                    fs::perm_options::add | fs::perm_options::nofollow);
    // is_directory follows links, so the second test keeps a link's target from being changed.
    if (entry.is_directory() && !entry.is_symlink()) {
      fs::permissions(entry.path(), fs::perms::others_exec, fs::perm_options::add);
    }
  }
  // The iterator does not yield the folder it starts from. Others get read and search but no write
  // permission, and deleting an entry needs write permission on its folder.
  fs::permissions(applications, fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  // stderr is captured inside the callback and handed back in the returned string, with a prefix
  // that tells a normal return from an exception.
  const auto outcome = testing::runAsUnprivilegedUser([&]() -> std::string {
    ::testing::internal::CaptureStderr();
    try {
      removeLegacy();
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      return "threw";
    }
    return "returned; " + ::testing::internal::GetCapturedStderr();
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this line.
  EXPECT_EQ(outcome.result->rfind(
                "returned; Corvane installer: legacyAppKept: " + legacy.string() + " stays: ", 0),
            0u)
      << *outcome.result;
  EXPECT_NE(outcome.result->find("Permission denied"), std::string::npos) << *outcome.result;
  EXPECT_TRUE(fs::exists(legacy / "Contents/Info.plist"));
}

}  // namespace
}  // namespace corvane
