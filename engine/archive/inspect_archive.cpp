#include "engine/archive/archive.h"
#include "engine/archive/archive_summary.h"
#include "engine/system_tool.h"

namespace corvane {

std::optional<ArchiveTotals> inspectArchive(const std::filesystem::path& archive,
                                            const Settings& settings) {
  // "-t" prints only the totals; a listing tool that fails throws, which the pipeline tells
  // apart from a listing without usable totals.
  const std::string listing = runSystemTool(settings.zipinfoPath, {"-t", archive.string()}, true);
  return archiveTotals(listing);
}

}  // namespace corvane
