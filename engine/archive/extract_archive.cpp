#include "engine/archive/archive.h"
#include "engine/system_tool.h"

namespace corvane {

void extractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const Settings& settings) {
  // bsdtar refuses entries with ".." and entries written through a link it extracted, and strips
  // a leading "/", so nothing lands outside `destination`; it still creates links that point
  // outside, which the strict signature check and the policy check of the staged app refuse.
  // Owners recorded in the archive are not restored: the files belong to the installing user.
  runSystemTool(settings.tarPath,
      {"-xf", archive.string(), "-C", destination.string(), "--no-same-owner"}, false);
}

}  // namespace corvane
