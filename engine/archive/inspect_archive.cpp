#include "engine/archive/archive_summary.h"
#include "engine/installer.h"

namespace corvane {

std::optional<ArchiveTotals> MacInstaller::inspectArchive(
    const std::filesystem::path& archive) const {
  // "-t" prints only the totals; a listing tool that fails throws, which the pipeline tells
  // apart from a listing without usable totals.
  const std::string listing =
      run(environment_.settings.zipinfoPath, {"-t", archive.string()}, true);
  return archiveTotals(listing);
}

}  // namespace corvane
