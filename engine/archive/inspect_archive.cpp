#include <chrono>

#include "engine/archive/archive.h"
#include "engine/archive/archive_summary.h"
#include "engine/system_tool.h"

namespace corvane {
namespace {

// The listing reads only the archive's central directory, a second's work even for the largest
// archive we accept; a listing still running after a minute is stuck, not slow.
constexpr std::chrono::seconds listingTimeLimit{60};

}  // namespace

std::string readArchiveListing(const std::filesystem::path& archive, const Settings& settings,
                               std::stop_token cancellation) {
  // "-t" prints only the totals; a listing tool that fails throws, which the pipeline tells
  // apart from a listing without usable totals.
  platform::ToolRun run;
  run.captureOutput = true;
  run.timeLimit = listingTimeLimit;
  run.cancellation = std::move(cancellation);
  return runSystemTool(settings.zipinfoPath, {"-t", archive.string()}, run);
}

ArchiveTotals inspectArchive(const std::filesystem::path& archive, const Settings& settings,
                             std::stop_token cancellation) {
  return archiveTotals(readArchiveListing(archive, settings, std::move(cancellation)));
}

}  // namespace corvane
