#include <cctype>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/cancellation.h"
#include "foundation/failure.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_reader.h"

namespace corvane {
namespace {

constexpr std::size_t chunkBytes = 1024 * 1024;

std::string lowerCase(std::string text) {
  for (char& character : text) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return text;
}

}  // namespace

void MacInstaller::verifyArchive(const std::filesystem::path& archive,
                                 const InstallerManifest& manifest, std::stop_token cancellation) {
  // A file of the wrong length is refused before a byte of it is read.
  const auto size = platform::fileSize(archive);
  if (!size || *size != manifest.sizeBytes) {
    throwFailure(InstallerFailure::failed);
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
      digest.update(chunk.data(), got);
    }
    actual = digest.finishHex();
  } catch (const platform::Sha256Error&) {
    throwFailure(InstallerFailure::failed);
  }
  if (actual != lowerCase(manifest.sha256)) {
    throwFailure(InstallerFailure::failed);
  }
}

}  // namespace corvane
