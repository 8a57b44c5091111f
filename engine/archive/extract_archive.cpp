#include "engine/archive/archive.h"
#include "engine/archive/zip_extraction.h"

namespace corvane {

ArchiveSurvey surveyArchive(const std::filesystem::path& archive, const ArchiveTotals& listed) {
  return surveyZipArchive(archive, listed);
}

void extractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const ArchiveTotals& listed, std::stop_token cancellation) {
  // The ZIP reader reads the archive as the listing did, and is held to the listing's totals.
  // It refuses "..", absolute names and writing through a link, but still creates links that
  // point outside, which the strict signature check and the policy check of the staged app
  // refuse. Owners recorded in the archive are not restored: the files belong to the installing
  // user.
  extractZipArchive(archive, destination, listed, std::move(cancellation));
}

}  // namespace corvane
