// The archive and manifest the release tool writes, read back with the tools the installer uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/archive/zip_extraction.h"
#include "platform/crypto/sha256.h"
#include "platform/process/process_runner.h"
#include "release/manifest.h"
#include "tests/support/archives/zip_writer.h"
#include "tests/support/temporary_directory.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"

namespace corvane::release_tool {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;
namespace fs = std::filesystem;

// A small unsigned bundle with an executable, a data file, a read-only file and an internal link.
fs::path writeAppTree(const fs::path& parent) {
  const fs::path app = parent / "Corvane.app";
  writeFile(app / "Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>\n");
  writeFile(app / "Contents/MacOS/Corvane", "#!/bin/sh\nexit 0\n");
  ::chmod((app / "Contents/MacOS/Corvane").c_str(), 0755);
  // The file is written first and made read-only after, since opening a file of mode 0444 for
  // writing fails for an ordinary user.
  writeFile(app / "Contents/Resources/Versions/1/data.txt", "data\n");
  ::chmod((app / "Contents/Resources/Versions/1/data.txt").c_str(), 0444);
  // The target is relative, so it means the folder "1" beside the link and still holds after the
  // tree is unpacked elsewhere.
  fs::create_directory_symlink("1", app / "Contents/Resources/Versions/Current");
  return app;
}

// Uses lstat, so a link is reported as itself and not as its target. The result includes the file
// type bits, which callers mask off with 07777. If the call fails, the expectation is recorded and
// 0 is returned.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// The archive is checked twice: through the listing, which shows entry types and modes as stored,
// and by unpacking it, which shows what ends up on disk.
TEST(ReleaseArchive, KeepsTheAppFolderLinksAndModes) {
  TemporaryDirectory folder;
  const fs::path app = writeAppTree(folder / "build");
  const fs::path archive = folder / "Corvane-arm64.zip";
  writeAppArchive(app, archive);

  // The listing the installer reads: one line per entry, the link with its own type.
  const std::string listing = platform::runTool("/usr/bin/zipinfo", {archive.string()}, true);
  EXPECT_NE(listing.find("lrwxrwxrwx"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Corvane.app/Contents/Resources/Versions/Current"), std::string::npos);
  EXPECT_NE(listing.find("-rwxr-xr-x"), std::string::npos) << listing;
  // With -1 zipinfo prints bare names, one per line, so each line can be checked as a path.
  const std::string names = platform::runTool("/usr/bin/zipinfo", {"-1", archive.string()}, true);
  std::size_t start = 0;
  while (start < names.size()) {
    const std::size_t end = names.find('\n', start);
    const std::string name = names.substr(start, end - start);
    EXPECT_EQ(name.rfind("Corvane.app", 0), 0u) << "entry outside the app folder: " << name;
    // A last line without a newline ends the loop; npos + 1 would wrap to 0 and start over.
    start = end == std::string::npos ? names.size() : end + 1;
  }

  // Unpacked as the installer unpacks it, the tree is the same.
  const fs::path unpacked = folder / "unpacked";
  fs::create_directory(unpacked);
  platform::runTool("/usr/bin/bsdtar",
                    {"-xf", archive.string(), "-C", unpacked.string(), "--no-same-owner"}, false);
  const fs::path link = unpacked / "Corvane.app/Contents/Resources/Versions/Current";
  // Has to hold before the next line, because read_symlink throws on something that is not a link.
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "1");
  // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so a stray
  // special bit would fail too.
  EXPECT_EQ(modeOf(unpacked / "Corvane.app/Contents/MacOS/Corvane") & 07777, 0755u);
  EXPECT_EQ(modeOf(unpacked / "Corvane.app/Contents/Resources/Versions/1/data.txt") & 07777, 0444u);
  EXPECT_EQ(testing::readFile(unpacked / "Corvane.app/Contents/MacOS/Corvane"),
            "#!/bin/sh\nexit 0\n");
}

// Standard ZIP tools mark names that are not ASCII as UTF-8, and so does the release tool, so
// that the installer reads them as they were meant whatever its locale.
TEST(ReleaseArchive, MarksNamesThatAreNotAsciiAsUtf8) {
  TemporaryDirectory folder;
  const fs::path app = writeAppTree(folder / "build");
  // The two escaped bytes are the UTF-8 form of one accented letter. The escape ends at the dot,
  // which is not a hex digit.
  const std::string resource = "Corvane.app/Contents/Resources/caf\xC3\xA9.txt";
  writeFile(folder / "build" / resource, "caf\xC3\xA9\n");
  const fs::path archive = folder / "Corvane-arm64.zip";
  writeAppArchive(app, archive);

  EXPECT_TRUE(testing::zipNameMarkedUtf8(archive, resource));
  // A name of plain ASCII must stay unmarked, so the flag is set per entry and not for the whole
  // archive.
  EXPECT_FALSE(testing::zipNameMarkedUtf8(archive, "Corvane.app/Contents/MacOS/Corvane"));
  const fs::path unpacked = folder / "unpacked";
  fs::create_directory(unpacked);
  // The totals are read from zipinfo's summary and handed to the extraction, so both steps work
  // from the same listing.
  const auto listed =
      listedTotals(platform::runTool("/usr/bin/zipinfo", {"-t", archive.string()}, true));
  ASSERT_TRUE(listed);
  extractZipArchive(archive, unpacked, *listed, {});
  EXPECT_EQ(testing::readFile(unpacked / resource), "caf\xC3\xA9\n");
}

// Follows one manifest from the archive through its JSON and back: size and digest are compared
// with the file itself, and the decoded copy must pass the validation for the same architecture
// and origin.
TEST(ReleaseArchive, ManifestIsTheOneTheInstallerAccepts) {
  TemporaryDirectory folder;
  const fs::path archive = folder / "Corvane-x64.zip";
  writeAppArchive(writeAppTree(folder / "build"), archive);

  const InstallerManifest manifest =
      manifestForArchive(archive, "3.1.4", MacArchitecture::x64, "https://storage.example.test");
  EXPECT_EQ(manifest.protocolVersion, 2);
  EXPECT_EQ(manifest.url.absoluteString(),
            "https://storage.example.test/desktop/releases/3.1.4/mac/x64/Corvane-x64.zip");
  EXPECT_EQ(manifest.sizeBytes, static_cast<std::int64_t>(fs::file_size(archive)));
  EXPECT_EQ(manifest.sha256, platform::sha256HexOfFile(archive));
  // The digest must be lowercase hex only; no character outside the set may be found.
  EXPECT_EQ(manifest.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string json = manifestJson(manifest);
  const InstallerManifest decoded = InstallerManifest::decode(json);
  EXPECT_EQ(decoded, manifest);
  EXPECT_NO_THROW(decoded.validate(MacArchitecture::x64, "https://storage.example.test"));
}

// The central directory's offset as unzip's own listing reports it.
std::int64_t listedDirectoryOffset(const fs::path& archive) {
  const std::string verbose = platform::runTool("/usr/bin/zipinfo", {"-v", archive.string()}, true);
  const std::string marker = "from the beginning of the zipfile\n  is ";
  const auto at = verbose.find(marker);
  // Without this check npos plus the marker's length would wrap to a small offset, and a number
  // would be read from unrelated text.
  if (at == std::string::npos) {
    throw std::runtime_error("zipinfo -v names no directory offset:\n" + verbose);
  }
  // stoll stops at the first character that is not a digit, so the text after the offset does no
  // harm.
  return std::stoll(verbose.substr(at + marker.size()));
}

// Appends `comment` as the archive's comment (the end record's last field).
void addComment(const fs::path& archive, const std::string& comment) {
  std::string bytes = testing::readFile(archive);
  // With an empty comment the end record is exactly 22 bytes long, so its signature must stand 22
  // bytes before the end. An archive that already had a comment would fail here. The assertion
  // leaves only this helper, not the calling test.
  ASSERT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06"));
  // The record's last two bytes hold the comment's length, low byte first: the 29 characters used
  // below give 0x1D and 0x00. The field can hold at most 65535.
  bytes[bytes.size() - 2] = static_cast<char>(comment.size() & 0xFF);
  bytes[bytes.size() - 1] = static_cast<char>(comment.size() >> 8);
  writeFile(archive, bytes + comment);
}

// The expected values come from outside the code under test: the directory's offset from zipinfo,
// and the code directory's digest from the text written into the bundle.
TEST(ReleaseArchive, IndexDigestsCoverTheDirectoryToTheEndAndTheCodeDirectory) {
  TemporaryDirectory folder;
  const fs::path app = writeAppTree(folder / "build");
  const std::string codeDirectory = "corvane-code-directory 1\nidentifier app.corvane.desktop\n";
  writeFile(app / "Contents/_CodeSignature/CodeDirectory", codeDirectory);
  // With a comment the end record no longer sits at a fixed distance from the end of the file, so
  // it has to be searched for, and the comment's bytes count towards the digest.
  const std::pair<const char*, std::string> comments[] = {
      {"no comment", ""}, {"a comment", "published by the release tool"}};
  for (const auto& [name, comment] : comments) {
    const fs::path archive = folder / (std::string(name) + ".zip");
    writeAppArchive(app, archive);
    if (!comment.empty()) {
      addComment(archive, comment);
    }
    const std::string bytes = testing::readFile(archive);
    const auto digests = archiveIndexDigests(archive);
    ASSERT_TRUE(digests) << name;
    EXPECT_EQ(digests->centralDirectory,
              platform::sha256Hex(std::string_view(bytes).substr(
                  static_cast<std::size_t>(listedDirectoryOffset(archive)))))
        << name;
    // The digest is that of the file's contents as they were before packing, not of the bytes
    // stored in the archive.
    EXPECT_EQ(digests->codeDirectory, platform::sha256Hex(codeDirectory)) << name;

    const InstallerManifest manifest =
        manifestForArchive(archive, "3.1.4", MacArchitecture::x64, "https://storage.example.test");
    EXPECT_EQ(manifest.centralDirectorySha256, digests->centralDirectory) << name;
    EXPECT_EQ(manifest.codeDirectorySha256, digests->codeDirectory) << name;
    const InstallerManifest decoded = InstallerManifest::decode(manifestJson(manifest));
    EXPECT_EQ(decoded.centralDirectorySha256, manifest.centralDirectorySha256) << name;
    EXPECT_EQ(decoded.codeDirectorySha256, manifest.codeDirectorySha256) << name;
  }

  // An archive without a code directory, or one the installer's reader refuses, gets a manifest
  // without them: an update then takes the whole archive.
  fs::remove_all(app / "Contents/_CodeSignature");
  writeAppArchive(app, folder / "unsigned.zip");
  EXPECT_FALSE(archiveIndexDigests(folder / "unsigned.zip"));
  const InstallerManifest plain = manifestForArchive(
      folder / "unsigned.zip", "3.1.4", MacArchitecture::x64, "https://s.example.test");
  EXPECT_FALSE(plain.centralDirectorySha256);
  // The fields are left out of the JSON altogether, not written as empty or null; the search would
  // find "Directory" in either field's name.
  EXPECT_EQ(manifestJson(plain).find("Directory"), std::string::npos);
  // A file without an end record gives no digests, and the call does not throw.
  writeFile(folder / "not-a-zip.zip", "plain text, no end record");
  EXPECT_FALSE(archiveIndexDigests(folder / "not-a-zip.zip"));
}

TEST(ReleaseArchive, DigestMatchesTheOpenSslCommand) {
  TemporaryDirectory folder;
  // Just over one read chunk, so the digest spans two reads.
  writeFile(folder / "blob", std::string((1 << 20) + 7, 'x'));
  // With -r openssl prints the digest before the file name, so the first 64 characters are the 32
  // bytes in hex.
  const std::string expected = platform::runTool(
      "/usr/bin/openssl", {"dgst", "-sha256", "-r", (folder / "blob").string()}, true);
  EXPECT_EQ(platform::sha256HexOfFile(folder / "blob"), expected.substr(0, 64));
}

TEST(ReleaseTree, PathsFollowTheServedLayout) {
  EXPECT_EQ(manifestEndpoint(MacArchitecture::arm64), "api/desktop/install/v2/mac/arm64");
  EXPECT_EQ(archiveLocation("3.1.4", MacArchitecture::arm64),
            "desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip");
  // The version goes into the path as given; the leading zero is not dropped.
  EXPECT_EQ(archiveUrl("https://s.example.test", "01.2.3", MacArchitecture::x64),
            "https://s.example.test/desktop/releases/01.2.3/mac/x64/Corvane-x64.zip");
}

// Each text is put to both checks, so a version must also fail as an origin and the other way
// round.
TEST(ReleaseTree, AcceptsOnlyReleaseVersionsAndOrigins) {
  struct Case {
    std::string text;
    bool version;
    bool origin;
  };
  // The length limit counts the whole text: 2 + 60 + 2 = 64 bytes pass and one digit more fails.
  // The version ending in a newline catches a pattern that matches only up to the line's end. An
  // origin is a scheme, host and optional port, so even a lone trailing slash is refused.
  const Case cases[] = {
      {"3.1.4", true, false},
      {"01.002.3", true, false},
      {"1.2.3.4", false, false},
      {"1." + std::string(60, '2') + ".3", true, false},   // 64 bytes
      {"1." + std::string(61, '2') + ".3", false, false},  // 65 bytes
      {"1.2", false, false},
      {"1.2.3-beta", false, false},
      {"1.2.3\n", false, false},
      {"../1.2.3", false, false},
      {"1.2.3/..", false, false},
      {"", false, false},
      {"https://storage.example.test", false, true},
      {"https://localhost:47801", false, true},
      {"https://[::1]:8443", false, true},
      {"https://storage.example.test/", false, false},
      {"https://storage.example.test/base", false, false},
      {"https://storage.example.test?x=1", false, false},
      {"http://storage.example.test", false, false},
      {"https://", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isReleaseVersion(c.text), c.version) << c.text;
    EXPECT_EQ(isHttpsOrigin(c.text), c.origin) << c.text;
  }
}

}  // namespace
}  // namespace corvane::release_tool
