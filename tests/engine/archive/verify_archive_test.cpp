/*
 * Exercises verifyArchive on temporary files. It returns quietly when the file's length and
 * SHA-256 agree with the manifest; otherwise it throws InstallerFailureError for a mismatch,
 * FileSystemError when the file is missing or may not be read, and CancellationError after a stop
 * request. The tests make predictable bytes, hash them in one call as a reference, build a
 * manifest from size and digest and check the outcome. The later tests also pass a DownloadDigest,
 * which must be told its length through complete() first, and check when it can stand in for
 * reading the file.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>

#include "engine/archive/archive.h"
#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/url/download_digest.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

// Sizes built around this value give files of 1048575, 1048576 and 1048577 bytes, so that a slip
// at either side of a boundary changes the digest.
constexpr std::size_t mebibyte = 1024 * 1024;

std::string content(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    // The index / 7 term stretches the repeat from 256 bytes to 1792, which does not divide a
    // mebibyte. Chunks therefore differ: byte 0 is 0, while byte 1048576 is 36, so a chunk read
    // twice or out of order changes the digest.
    bytes[index] = static_cast<char>((index * 131 + index / 7) & 0xff);
  }
  return bytes;
}

// One-shot SHA-256 of the whole text, as the reference.
std::string sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string text;
  constexpr char digits[] = "0123456789abcdef";
  // High half first, in lower case: the byte 0x3a becomes "3" and then "a".
  for (const unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

// Fills in just the two values that these tests compare.
InstallerManifest manifestFor(std::int64_t size, std::string digest) {
  InstallerManifest manifest;
  manifest.sizeBytes = size;
  manifest.sha256 = std::move(digest);
  return manifest;
}

// Turns the expected exception into its failure code. If verification succeeds, the test is marked
// as failed and closeApp is returned, which differs from the `failed` that the callers here
// expect. Exceptions of another type pass through and fail the test too.
InstallerFailure failureOf(const fs::path& archive, const InstallerManifest& manifest) {
  try {
    verifyArchive(archive, manifest, {});
  } catch (const InstallerFailureError& error) {
    return error.failure();
  }
  ADD_FAILURE() << "verified";
  return InstallerFailure::closeApp;
}

// Whether this process still has a descriptor open on `file`.
bool holdsDescriptorOn(const fs::path& file) {
  // The links under /proc/self/fd hold resolved paths, so `file` must be resolved as well or a
  // link in the temporary path would hide a match. The file has to exist, since canonical throws
  // otherwise.
  const auto target = fs::canonical(file);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor may be gone by the time its link is read. With the error code that gives an
    // empty path, which matches nothing, instead of an exception.
    if (fs::read_symlink(entry.path(), error) == target) {
      return true;
    }
  }
  return false;
}

TEST(VerifyArchive, MatchesAOneShotDigestAcrossChunkBoundaries) {
  TemporaryDirectory folder;
  for (const std::size_t size :
       {std::size_t{5}, mebibyte - 1, mebibyte, mebibyte + 1, 3 * mebibyte + 17}) {
    const std::string bytes = content(size);
    writeFile(folder / "Corvane.zip", bytes);
    const auto size64 = static_cast<std::int64_t>(size);
    EXPECT_NO_THROW(verifyArchive(folder / "Corvane.zip", manifestFor(size64, sha256(bytes)), {}))
        << size;
    // The same digest in capitals must be accepted too: the comparison ignores the case of the hex
    // digits.
    std::string upper = sha256(bytes);
    for (char& digit : upper) {
      digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    }
    EXPECT_NO_THROW(verifyArchive(folder / "Corvane.zip", manifestFor(size64, upper), {})) << size;
    // One flipped bit in the middle keeps the length, so only the digest can reveal the change.
    // For 5 bytes it is the byte at index 2.
    std::string changed = bytes;
    changed[size / 2] = static_cast<char>(changed[size / 2] ^ 0x01);
    writeFile(folder / "Corvane.zip", changed);
    EXPECT_EQ(failureOf(folder / "Corvane.zip", manifestFor(size64, sha256(bytes))),
              InstallerFailure::failed)
        << size;
  }
}

TEST(VerifyArchive, WrongLengthIsRefusedWithoutReadingTheFile) {
  TemporaryDirectory folder;
  const std::string bytes = content(1000);
  const auto archive = folder / "Corvane.zip";
  writeFile(archive, bytes);
  // The digest is right in both calls, so the length alone, one too small and then one too large,
  // causes the refusal.
  EXPECT_EQ(failureOf(archive, manifestFor(999, sha256(bytes))), InstallerFailure::failed);
  EXPECT_EQ(failureOf(archive, manifestFor(1001, sha256(bytes))), InstallerFailure::failed);
  EXPECT_EQ(failureOf(folder.path(), manifestFor(4096, sha256(bytes))), InstallerFailure::failed);

  // A file nobody may read: with the wrong size the answer is `failed` (it was never opened);
  // with the right size, opening it is refused.
  ASSERT_EQ(::chmod(archive.c_str(), 0), 0);
  // The other user needs the execute bit to pass through the folder and learn the file's size.
  // Without it both sizes would end in a permission error.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
  const auto outcome = testing::runAsUnprivilegedUser([&]() -> std::string {
    std::string answers;
    for (const std::int64_t size : {999, 1000}) {
      // Both outcomes are joined into one string, because a string is what the child process hands
      // back.
      answers += testing::outcomeOf(
                     [&] { verifyArchive(archive, manifestFor(size, sha256(bytes)), {}); }) +
                 ";";
    }
    return answers;
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  // Size 999 gives "failed" and size 1000 gives the refused open, with EACCES marked as a reading
  // error.
  EXPECT_EQ(*outcome.result, "failed;file-system:" + std::to_string(EACCES) + ":reading;");
}

TEST(VerifyArchive, AMissingFileIsTheFileSystemsError) {
  TemporaryDirectory folder;
  try {
    verifyArchive(folder / "missing.zip", manifestFor(1, std::string(64, '0')), {});
    ADD_FAILURE() << "verified";
  } catch (const FileSystemError& error) {
    // A missing file keeps its own error number and counts as a reading error, apart from the
    // `failed` of a mismatch.
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_FALSE(error.fromWriting());
  }
}

TEST(VerifyArchive, CancellationStopsAfterAChunkAndClosesTheFile) {
  TemporaryDirectory folder;
  const std::string bytes = content(4 * mebibyte);
  const auto archive = folder / "Corvane.zip";
  writeFile(archive, bytes);
  std::stop_source cancellation;
  // The stop is requested before the call and the manifest is correct, so nothing but the
  // cancellation can make it throw.
  cancellation.request_stop();
  EXPECT_THROW(
      verifyArchive(archive, manifestFor(static_cast<std::int64_t>(bytes.size()), sha256(bytes)),
                    cancellation.get_token()),
      CancellationError);
  EXPECT_FALSE(holdsDescriptorOn(archive));

  // The other ways out close it too.
  EXPECT_EQ(failureOf(archive,
                      manifestFor(static_cast<std::int64_t>(bytes.size()), std::string(64, 'f'))),
            InstallerFailure::failed);
  EXPECT_FALSE(holdsDescriptorOn(archive));
}

// The digest the download took as the archive landed, of `bytes` written to `file`.
std::unique_ptr<platform::DownloadDigest> landedDigestOf(const fs::path& file,
                                                         const std::string& bytes) {
  writeFile(file, bytes);
  auto digest = std::make_unique<platform::DownloadDigest>(file);
  // Tells the digest how many bytes it is to cover.
  digest->complete(static_cast<std::int64_t>(bytes.size()));
  return digest;
}

TEST(VerifyArchive, ADigestTakenAsTheArchiveLandedIsComparedInsteadOfReadingItAgain) {
  TemporaryDirectory folder;
  const std::string bytes = content(2 * mebibyte + 3);
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto archive = folder / "Corvane.zip";

  auto landed = landedDigestOf(archive, bytes);
  EXPECT_NO_THROW(verifyArchive(archive, manifestFor(size, sha256(bytes)), {}, landed.get()));

  // A mismatch still fails, and the size is still checked first.
  landed = landedDigestOf(archive, bytes);
  try {
    verifyArchive(archive, manifestFor(size, std::string(64, 'f')), {}, landed.get());
    ADD_FAILURE() << "verified";
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.failure(), InstallerFailure::failed);
  }
  landed = landedDigestOf(archive, bytes);
  try {
    // Here the digest is right and only the size is one too large. The wording of the reason shows
    // that the length check refused it.
    verifyArchive(archive, manifestFor(size + 1, sha256(bytes)), {}, landed.get());
    ADD_FAILURE() << "verified";
  } catch (const InstallerFailureError& error) {
    EXPECT_NE(error.reason().find("bytes, the manifest's sizeBytes is"), std::string::npos)
        << error.reason();
  }
}

TEST(VerifyArchive, ADigestThatDoesNotCoverTheFileOnDiskIsNotTrusted) {
  TemporaryDirectory folder;
  const std::string bytes = content(mebibyte + 9);
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto archive = folder / "Corvane.zip";

  // Taken of fewer bytes than the archive holds now: the archive is read instead, so a changed
  // byte is found.
  writeFile(archive, bytes.substr(0, 1000));
  platform::DownloadDigest partial(archive);
  partial.complete(1000);
  std::string changed = bytes;
  // Byte 500 lies within the 1000 bytes already digested. Keeping that result and reading only the
  // remainder would miss this change.
  changed[500] = static_cast<char>(changed[500] ^ 0x01);
  writeFile(archive, changed);
  EXPECT_THROW(verifyArchive(archive, manifestFor(size, sha256(bytes)), {}, &partial),
               InstallerFailureError);
  // With the original bytes back, the same partial digest must not prevent success.
  writeFile(archive, bytes);
  EXPECT_NO_THROW(verifyArchive(archive, manifestFor(size, sha256(bytes)), {}, &partial));

  // One that cannot be finished (the file it followed is gone) falls back to reading as well.
  const auto elsewhere = folder / "gone";
  platform::DownloadDigest unfinished(elsewhere);
  unfinished.complete(size);
  EXPECT_NO_THROW(verifyArchive(archive, manifestFor(size, sha256(bytes)), {}, &unfinished));
}

TEST(VerifyArchive, CancellationEndsTheWaitForTheLandedDigest) {
  TemporaryDirectory folder;
  const std::string bytes = content(3 * mebibyte);
  const auto archive = folder / "Corvane.zip";
  writeFile(archive, bytes);
  platform::DownloadDigest landed(archive);
  landed.complete(static_cast<std::int64_t>(bytes.size()));
  std::stop_source cancellation;
  // The landed digest covers the whole file and matches the manifest, so without this request the
  // call would succeed.
  cancellation.request_stop();
  EXPECT_THROW(
      verifyArchive(archive, manifestFor(static_cast<std::int64_t>(bytes.size()), sha256(bytes)),
                    cancellation.get_token(), &landed),
      CancellationError);
}

}  // namespace
}  // namespace corvane
