// What the release tool publishes and what it refuses; a refusal leaves the release tree untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/archive.h"
#include "engine/archive/archive_summary.h"
#include "engine/archive/zip_extraction.h"
#include "foundation/failure.h"
#include "platform/crypto/sha256.h"
#include "platform/process/process_runner.h"
#include "platform/process/tool_error.h"
#include "platform/system/current_architecture.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;
namespace fs = std::filesystem;

// Puts the arguments into a fixed XML frame by plain concatenation, with no escaping, so callers
// must pass text free of angle brackets and ampersands. The two version strings are separate
// arguments because the release tool checks each against the requested version, and a test needs
// to make just one of them wrong.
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

// Writes the least that looks like an app: a property list and a text file at the path that
// CFBundleExecutable names. Nothing here is signed or runnable, so it suits only tests that expect
// a refusal. The folder name is fixed to Corvane.app, so two apps in one test need different
// parents.
fs::path writeUnsignedApp(const fs::path& parent, const std::string& shortVersion,
                          const std::string& bundleVersion,
                          const std::string& identifier = "app.corvane.desktop") {
  const fs::path app = parent / "Corvane.app";
  writeFile(app / "Contents/Info.plist", infoPlist(identifier, shortVersion, bundleVersion));
  writeFile(app / "Contents/MacOS/Corvane", "binary");
  return app;
}

// Tells whether a refusal left the output folder without content; a folder that was created but
// stays empty counts as untouched. The existence test has to come first, because fs::is_empty
// throws for a path that does not exist.
bool isEmptyOrMissing(const fs::path& tree) {
  return !fs::exists(tree) || fs::is_empty(tree);
}

// The app's own versions match 3.1.4 but it is unsigned. Since the expected message names a
// command-line flag, these checks have to run before the signature check; if the order were
// swapped, the rows would fail on the message.
TEST(ReleasePackage, RefusesBadTextBeforeBuildingAnyPath) {
  TemporaryDirectory folder;
  const fs::path app = writeUnsignedApp(folder / "build", "3.1.4", "3.1.4");
  struct Case {
    std::string version;
    std::string arch;
    std::string storage;
    std::string message;
  };
  // Each row spoils one field and keeps the other two valid, so the flag in the last column can
  // only come from that field. The version must have three plain numbers, the architecture is
  // matched with its case, and the storage must be an https origin with no path, not even a final
  // slash. The rows with dots and slashes would climb out of the tree if they were joined into a
  // path.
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
      // Reaching this line means no exception came. ADD_FAILURE records that and lets the
      // remaining rows run, where a fatal assertion would end the test at the first row.
      ADD_FAILURE() << "published " << c.version << " " << c.arch << " " << c.storage;
    } catch (const ReleaseError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // The rows share one tree, so content left by one row would also make the rows after it fail
    // here; look at the first failing row.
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
    // The row's name doubles as its folder, so names must be unique and usable as file names. Each
    // row then has its own app and its own tree.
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
  // The linked and renamed variants are made from this one app, whose versions and identifier fit
  // the request, so what sets them apart is the form of the folder itself.
  const fs::path real = writeUnsignedApp(folder / "real", "3.1.4", "3.1.4");
  fs::create_directories(folder / "linked");
  // The link has the right name and leads to a complete app folder, so following it would find
  // nothing odd; the tool has to look at the link itself.
  fs::create_directory_symlink(real, folder / "linked/Corvane.app");
  fs::create_directories(folder / "renamed");
  fs::copy(real, folder / "renamed/Other.app", fs::copy_options::recursive);
  writeFile(folder / "file/Corvane.app", "not a folder");
  fs::create_directories(folder / "empty/Corvane.app");

  // Five forms in turn: a link, a wrong folder name, a plain file, a folder without a property
  // list, and a path that does not exist. Each must end in ReleaseError, so an exception of
  // another type, such as a raw filesystem error, fails the test.
  for (const fs::path& app :
       {folder / "linked/Corvane.app", folder / "renamed/Other.app", folder / "file/Corvane.app",
        folder / "empty/Corvane.app", folder / "missing/Corvane.app"}) {
    PackageRequest request{app, "3.1.4",     "x64", "https://s.example.test", folder / "tree",
                           "",  "CORVANEDEV"};
    EXPECT_THROW(packageRelease(request), ReleaseError) << app;
    EXPECT_TRUE(isEmptyOrMissing(folder / "tree")) << app;
  }
}

TEST(ReleasePackage, PublishesASignedAppAsTheInstallerExpectsIt) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki("TESTTEAM01");
  const fs::path app = folder / "build/Corvane.app";
  // Both version fields are set in one assignment because the tool refuses an app in which either
  // differs from the requested version.
  testing::makeBundle(
      app, [](testing::BundleContents& bundle) { bundle.version = bundle.shortVersion = "3.1.4"; });
  // The link must be made before signing, since adding anything afterwards would break the
  // signature. Its target is relative, so it still resolves inside the bundle after the app is
  // unpacked somewhere else.
  fs::create_directory_symlink("en.lproj", app / "Contents/Resources/Base.lproj");
  testing::signBundle(app, pki);

  // The fixture's executable is this machine's, so the release is for this machine's family.
  const MacArchitecture architecture = platform::currentArchitecture();
  const std::string arch(architecture.rawValue());
  const PublishedRelease release =
      packageRelease({app, "3.1.4", arch, "https://storage.example.test", folder / "tree",
                      pki.rootPem, "TESTTEAM01"});
  // The architecture appears twice in the archive's path, as a folder and in the file name. The
  // version is part of this path but not of the manifest's, which is why a later release gets a
  // new archive and takes over the same manifest.
  EXPECT_EQ(release.archiveFile,
            folder / ("tree/desktop/releases/3.1.4/mac/" + arch + "/Corvane-" + arch + ".zip"));
  EXPECT_EQ(release.manifestFile, folder / ("tree/api/desktop/install/v2/mac/" + arch));
  // The tree holds exactly the two served files: nothing half-written is left behind.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder / "tree")) {
    if (!entry.is_directory()) {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order, so the list is sorted before it is compared. Under
  // the same tree, "api" sorts before "desktop", which puts the manifest first in the expected
  // list.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{release.manifestFile, release.archiveFile}));

  const std::string served = testing::readFile(release.manifestFile);
  // The manifest is compared byte for byte with what the call returned, because the command prints
  // that text and the statement is filed under the digest of those exact bytes.
  EXPECT_EQ(served, release.manifestJson);
  const InstallerManifest manifest = InstallerManifest::decode(served);
  EXPECT_NO_THROW(manifest.validate(architecture, "https://storage.example.test"));
  EXPECT_EQ(manifest.version, "3.1.4");
  // Size and digest are taken again from the finished file, so a manifest computed before the
  // archive was complete would not pass.
  EXPECT_EQ(manifest.sizeBytes, static_cast<std::int64_t>(fs::file_size(release.archiveFile)));
  EXPECT_EQ(manifest.sha256, platform::sha256HexOfFile(release.archiveFile));

  // What the installer unpacks is the signed app, link included, and still valid.
  const fs::path unpacked = folder / "unpacked";
  fs::create_directory(unpacked);
  // The totals are read from zipinfo's summary and handed to the extraction, so this test goes the
  // way of listing first and unpacking second.
  const auto listed = listedTotals(
      platform::runTool("/usr/bin/zipinfo", {"-t", release.archiveFile.string()}, true));
  // A fatal assertion, because the next line dereferences the optional and would have undefined
  // behaviour if the summary could not be read.
  ASSERT_TRUE(listed);
  extractZipArchive(release.archiveFile, unpacked, *listed, {});
  // Unpacking a link as a copy of its target would give the same readable content, so the type of
  // the entry is checked as well as the signature.
  EXPECT_TRUE(fs::is_symlink(unpacked / "Corvane.app/Contents/Resources/Base.lproj"));
  EXPECT_NO_THROW(checkAppSignature(unpacked / "Corvane.app", pki.rootPem, "TESTTEAM01"));
}

// Checks the limit arithmetic on plain numbers, without building an archive. Both limits are
// inclusive: exactly 10000 entries and 2147483648 bytes pass, and one more of either is reported.
TEST(ReleasePackage, SaysWhichInstallerLimitAnArchiveExceedsAndByHowMuch) {
  const struct Case {
    ArchiveTotals totals;
    std::vector<std::string> said;  // empty: within the limits
  } cases[] = {
      {{10'000, 2'147'483'648}, {}},
      {{1, 1}, {}},
      {{10'001, 5}, {"10001 entries, 1 more than the installer's limit of 10000"}},
      {{5, 2'147'483'649},
       {"2147483649 bytes, 1 more than the installer's limit of 2147483648 (2 GiB)"}},
      {{12'000, 3'221'225'472}, {"12000 entries, 2000 more", "3221225472 bytes, 1073741824 more"}},
      {{0, 5}, {"no entries"}},
      {{3, 0}, {"0 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.totals.entries) + " " + std::to_string(c.totals.bytes));
    const auto problems = archiveLimitsExceeded(c.totals);
    // A result must be present exactly when the row expects text. The assertion is fatal because
    // the loop below dereferences the result; for a row without expected text that loop does not
    // run.
    ASSERT_EQ(problems.has_value(), !c.said.empty()) << problems.value_or("");
    for (const std::string& part : c.said) {
      EXPECT_NE(problems->find(part), std::string::npos) << *problems;
    }
  }
}

TEST(ReleasePackage, RefusesAnAppWhoseArchiveTheInstallerWouldRefuse) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki("TESTTEAM01");
  // A signed app with `extra` more files; the archive's entries are its items and the app folder.
  const auto signedApp = [&](const std::string& name, int extra) {
    const fs::path app = folder / name / "Corvane.app";
    testing::makeBundle(app, [&](testing::BundleContents& bundle) {
      bundle.version = bundle.shortVersion = "3.1.4";
      for (int i = 0; i < extra; ++i) {
        // The extra files all go into one folder, which is itself an archive entry once the first
        // file exists.
        bundle.files["Contents/Resources/many/" + std::to_string(i)] = "x";
      }
    });
    testing::signBundle(app, pki);
    return app;
  };
  const auto entriesOf = [](const fs::path& app) {
    // The iterator does not yield the folder it starts from, so 1 is added for Corvane.app itself.
    return 1 + std::distance(fs::recursive_directory_iterator(app), {});
  };
  // The probe carries one extra file, not zero, so that the folder "many" is already counted in
  // the overhead. If the probe had 12 entries, the overhead would be 11 and the big app would get
  // 9990 files: 11 + 9990 = 10001. Measuring it this way keeps the test right when the fixture
  // bundle gains or loses files.
  const fs::path probe = signedApp("probe", 1);
  const int overhead = static_cast<int>(entriesOf(probe)) - 1;
  const fs::path app = signedApp("many", 10'001 - overhead);
  // Confirms the count before the tool runs; otherwise a wrong count would show up only as a
  // puzzling message from the release.
  ASSERT_EQ(entriesOf(app), 10'001);
  try {
    packageRelease({app, "3.1.4", "x64", "https://s.example.test", folder / "tree", pki.rootPem,
                    "TESTTEAM01"});
    ADD_FAILURE() << "published";
  } catch (const ReleaseError& error) {
    EXPECT_NE(std::string(error.what()).find("10001 entries, 1 more than the installer's limit"),
              std::string::npos)
        << error.what();
  }
  // Nothing is published: no archive, no manifest, no partial file.
  for (const auto& entry : fs::recursive_directory_iterator(folder / "tree")) {
    // Folders may remain, since this refusal comes only once the archive can be counted; files may
    // not. The iterator above throws if the tree itself is missing, so the loop also expects the
    // tool to have created it.
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

TEST(ReleasePackage, RefusesAnAppWithoutAValidSignature) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki("TESTTEAM01");
  // Same team name as the first PKI but a separate call, and the row for another root relies on
  // that giving a different root. The team matches there, so only the chain can be the reason for
  // refusal.
  const auto otherRoot = testing::makeTestPki("TESTTEAM01");
  const auto otherTeam = testing::makeTestPki("OTHERTEAM1");
  struct Case {
    const char* name;
    // Called after the bundle has been written and before it is packaged, so each row decides how
    // the app gets signed, or leaves it unsigned.
    std::function<void(const fs::path&)> prepare;
  };
  const Case cases[] = {
      {"unsigned", [](const fs::path&) {}},
      {"signed under another root",
       [&](const fs::path& app) { testing::signBundle(app, otherRoot); }},
      {"signed by another team", [&](const fs::path& app) { testing::signBundle(app, otherTeam); }},
      {"signed as another identifier",
       [&](const fs::path& app) { testing::signBundle(app, pki, "app.corvane.other"); }},
      {"changed after signing",
       [&](const fs::path& app) {
         // The order matters: the file is added once the signature has sealed the resources, so
         // the signature itself is genuine and only the content no longer agrees with it.
         testing::signBundle(app, pki);
         testing::writeFile(app / "Contents/Resources/added.txt", "added");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path build = folder / c.name;
    const fs::path app = build / "Corvane.app";
    testing::makeBundle(app, [](testing::BundleContents& bundle) {
      bundle.version = bundle.shortVersion = "3.1.4";
    });
    c.prepare(app);
    try {
      packageRelease({app, "3.1.4", "x64", "https://s.example.test", build / "tree", pki.rootPem,
                      "TESTTEAM01"});
      ADD_FAILURE() << "published";
    } catch (const ReleaseError& error) {
      EXPECT_NE(std::string(error.what()).find("signature"), std::string::npos) << error.what();
      // Which root and team it was checked against, and how to name others.
      EXPECT_NE(std::string(error.what())
                    .find("(checked against the anchor \"CN=Corvane Development Root CA,O=Corvane "
                          "Development\" and team TESTTEAM01; use --anchor and --team for "
                          "another publisher's root)"),
                std::string::npos)
          << error.what();
    }
    EXPECT_TRUE(isEmptyOrMissing(build / "tree"));
  }
}

// The installer refuses an app whose executable is not exactly its family's, so the release
// tool refuses to publish one under that family.
TEST(ReleasePackage, RefusesAnExecutableForAnotherArchitecture) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki("TESTTEAM01");
  const MacArchitecture here = platform::currentArchitecture();
  // The two families are worked out from the running machine, so the mismatch row is a real
  // mismatch on either kind of Mac.
  const MacArchitecture other =
      here == MacArchitecture::arm64 ? MacArchitecture::x64 : MacArchitecture::arm64;
  struct Case {
    const char* name;
    std::optional<std::string> executable;  // nothing: the fixture program of this machine
    MacArchitecture arch;
    std::string said;  // empty: published
  };
  const Case cases[] = {
      {"this machine's executable as its family", std::nullopt, here, ""},
      {"this machine's executable as the other family", std::nullopt, other,
       "has an executable for " + std::string(here.rawValue()) + ", not exactly " +
           std::string(other.rawValue())},
      {"an executable of no known format", "not an executable", here,
       "has no executable whose architecture can be read, not exactly " +
           std::string(here.rawValue())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path build = folder / c.name;
    const fs::path app = build / "Corvane.app";
    testing::makeBundle(app, [&](testing::BundleContents& bundle) {
      bundle.version = bundle.shortVersion = "3.1.4";
      // Set while the bundle is being made, before signing, so even the text that is no executable
      // is covered by a valid signature. The refusal then has to come from the architecture check.
      bundle.executable = c.executable;
    });
    testing::signBundle(app, pki);
    const PackageRequest request{app,
                                 "3.1.4",
                                 std::string(c.arch.rawValue()),
                                 "https://s.example.test",
                                 build / "tree",
                                 pki.rootPem,
                                 "TESTTEAM01"};
    // The row that should succeed leaves the loop body early, because its tree is filled and the
    // check for an empty tree would fail. It also shows that the other rows are not refused for
    // something the fixture always lacks.
    if (c.said.empty()) {
      EXPECT_NO_THROW(packageRelease(request));
      continue;
    }
    try {
      packageRelease(request);
      ADD_FAILURE() << "published";
    } catch (const ReleaseError& error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
    }
    EXPECT_TRUE(isEmptyOrMissing(build / "tree"));
  }
}

TEST(ReleasePackage, APublishedArchiveIsNeverReplaced) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki("TESTTEAM01");
  // The name is written into a resource file, so two apps with the same version but different
  // names have different content and cannot pack to the same archive.
  const auto signedApp = [&](const std::string& name, const std::string& version) {
    const fs::path app = folder / name / "Corvane.app";
    testing::makeBundle(app, [&](testing::BundleContents& bundle) {
      bundle.version = bundle.shortVersion = version;
      bundle.files["Contents/Resources/build.txt"] = name;
    });
    testing::signBundle(app, pki);
    return app;
  };
  const auto request = [&](const fs::path& app, const std::string& version) {
    return PackageRequest{
        app, version, "x64", "https://s.example.test", folder / "tree", pki.rootPem, "TESTTEAM01"};
  };
  const fs::path firstApp = signedApp("first", "1.0.0");
  const auto first = packageRelease(request(firstApp, "1.0.0"));
  // The bytes are kept in memory so that each later step can be compared with the first
  // publication, not with whatever the file holds by then.
  const std::string firstArchive = testing::readFile(first.archiveFile);

  // Another build of the same version (a re-signed app, say) has other bytes: refused.
  try {
    packageRelease(request(signedApp("rebuilt", "1.0.0"), "1.0.0"));
    ADD_FAILURE() << "replaced";
  } catch (const ReleaseError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("already exists with other bytes: a published archive is never replaced"),
              std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("as a new version"), std::string::npos);
  }
  // The refusal must leave the manifest alone as well as the archive. A manifest rewritten for the
  // refused build would give a digest that the stored archive does not have.
  EXPECT_EQ(testing::readFile(first.archiveFile), firstArchive);
  EXPECT_EQ(testing::readFile(first.manifestFile), first.manifestJson);
  // The same app packed again gives the same bytes: publishing it again changes nothing.
  const auto again = packageRelease(request(firstApp, "1.0.0"));
  EXPECT_EQ(testing::readFile(first.archiveFile), firstArchive);
  // Equal manifests follow only if packing is repeatable, because the manifest contains the
  // archive's size and SHA-256. Anything that varies between runs, such as the time of packing,
  // must stay out of the archive.
  EXPECT_EQ(again.manifestJson, first.manifestJson);
  for (const auto& entry : fs::recursive_directory_iterator(folder / "tree")) {
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
        << entry.path();
  }

  // A new release takes over the manifest; the earlier archive stays where it was.
  const auto second = packageRelease(request(signedApp("second", "1.1.0"), "1.1.0"));
  EXPECT_EQ(testing::readFile(second.manifestFile), second.manifestJson);
  // The manifest's path has no version in it, so the second release overwrites the first one's
  // manifest, while 1.0.0 and 1.1.0 have separate archive paths.
  EXPECT_EQ(second.manifestFile, first.manifestFile);
  EXPECT_EQ(testing::readFile(first.archiveFile), firstArchive);
}

// The command line, run as the publisher runs it.
TEST(ReleaseCommand, PackagesAndPrintsTheManifest) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki("TESTTEAM01");
  const fs::path app = folder / "build/Corvane.app";
  testing::makeBundle(
      app, [](testing::BundleContents& bundle) { bundle.version = bundle.shortVersion = "2.0.1"; });
  testing::signBundle(app, pki);
  testing::writeFile(folder / "root.pem", pki.rootPem);
  // Release statements are signed by a leaf of their own, issued under the same root but with a
  // different role from the leaf that signs the app.
  codesign::DevelopmentPkiOptions statementLeaf;
  statementLeaf.team = "TESTTEAM01";
  statementLeaf.role = codesign::LeafRole::releaseStatement;
  codesign::writeLeaf(codesign::issueLeaf(pki, statementLeaf), folder / "statement");
  // The position of the version matters: it is element 4, and the last step of this test replaces
  // it by index. Insert new flags after it.
  std::vector<std::string> arguments = {"package",
                                        "--app",
                                        app.string(),
                                        "--version",
                                        "2.0.1",
                                        "--arch",
                                        "x64",
                                        "--storage",
                                        "https://s.example.test",
                                        "--out",
                                        (folder / "tree").string(),
                                        "--anchor",
                                        (folder / "root.pem").string(),
                                        "--team",
                                        "TESTTEAM01",
                                        "--statement-key",
                                        (folder / "statement/leaf.key").string(),
                                        "--statement-chain",
                                        (folder / "statement/chain.pem").string()};
  const std::string printed = platform::runTool(CORVANE_RELEASE_PROGRAM, arguments, true);
  // Standard output must be the manifest file's exact bytes, with no extra line or notice, so that
  // the printed text can be used as the manifest itself.
  EXPECT_EQ(printed, testing::readFile(folder / "tree/api/desktop/install/v2/mac/x64"));
  EXPECT_EQ(InstallerManifest::decode(printed).version, "2.0.1");
  // The statement's file name is the SHA-256 of the manifest, in a folder next to it, so it can be
  // found from the manifest's bytes alone.
  EXPECT_TRUE(fs::exists(folder / "tree/api/desktop/install/v2/mac/x64.statements" /
                         platform::sha256Hex(printed)));

  // The same again: the same bytes, so the same release.
  EXPECT_EQ(platform::runTool(CORVANE_RELEASE_PROGRAM, arguments, true), printed);
  // A fourth number makes the version invalid. The exit status then has to be a failure, which
  // runTool turns into a ToolError.
  arguments[4] = "2.0.1.0";
  EXPECT_THROW(platform::runTool(CORVANE_RELEASE_PROGRAM, arguments, true), platform::ToolError);
}

}  // namespace
}  // namespace corvane::release_tool
