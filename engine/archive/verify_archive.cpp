/*
 * Checks an archive against its manifest, the cheap test first: the file's size, then the SHA-256
 * of its content read in chunks. A normal return means that both matched. Only a Sha256Error is
 * translated into a `failed` failure; whatever else the reading loop throws, a cancellation
 * included, reaches the caller as it is.
 */
#include "engine/archive/archive.h"

#include <cctype>
#include <string>
#include <vector>

#include "foundation/cancellation.h"
#include "foundation/failure.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_reader.h"

namespace corvane {
namespace {

constexpr std::size_t chunkBytes = 1024 * 1024;

std::string lowerCase(std::string text) {
  for (char& character : text) {
    // The cast matters: std::tolower is undefined for a negative value, which a non-ASCII byte is
    // where char is signed.
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return text;
}

}  // namespace

void verifyArchive(const std::filesystem::path& archive, const InstallerManifest& manifest,
                   std::stop_token cancellation) {
  // A file of the wrong length is refused before a byte of it is read.
  const auto size = platform::fileSize(archive);
  if (!size) {
    throwFailure(InstallerFailure::failed, "the archive " + archive.string() + " cannot be sized");
  }
  if (*size != manifest.sizeBytes) {
    throwFailure(InstallerFailure::failed, "the archive is " + std::to_string(*size) +
                                               " bytes, the manifest's sizeBytes is " +
                                               std::to_string(manifest.sizeBytes));
  }

  platform::FileReader reader(archive);  // closed on every way out
  std::string actual;
  try {
    platform::Sha256 digest;
    // The archive may be a gibibyte: only one chunk is ever in memory.
    std::vector<unsigned char> chunk(chunkBytes);
    for (;;) {
      const std::size_t got = reader.read(chunk);
      if (got == 0) {
        break;
      }
      checkCancellation(cancellation);
      // Only the first `got` bytes count: after a short read the rest of the buffer still holds
      // older bytes.
      digest.update(chunk.data(), got);
    }
    actual = digest.finishHex();
  } catch (const platform::Sha256Error& error) {
    throwFailure(InstallerFailure::failed, std::string("SHA-256 of the archive: ") + error.what());
  }
  // Only the manifest's side is lowered, so the match relies on finishHex giving lower-case
  // digits.
  if (actual != lowerCase(manifest.sha256)) {
    throwFailure(InstallerFailure::failed,
                 "the archive's SHA-256 is " + actual + ", the manifest's sha256 is " +
                     manifest.sha256);
  }
}

}  // namespace corvane
