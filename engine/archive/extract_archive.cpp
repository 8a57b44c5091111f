#include "engine/installer.h"

namespace corvane {

void MacInstaller::extractArchive(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination) const {
  // bsdtar refuses entries with ".." and entries written through a link it extracted, and strips
  // a leading "/", so nothing lands outside `destination`; it still creates links that point
  // outside, which the strict signature check and the policy check of the staged app refuse.
  // Owners recorded in the archive are not restored: the files belong to the installing user.
  run(environment_.settings.tarPath,
      {"-xf", archive.string(), "-C", destination.string(), "--no-same-owner"}, false);
}

}  // namespace corvane
