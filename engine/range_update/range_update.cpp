/*
 * Builds the staged app from the installed copy's unchanged files and ranges of the new archive.
 * The central directory is proven first, then the signed contents are read from it and compared
 * with the installed files, which decides what is fetched. Fetched files are extracted and hashed,
 * unchanged ones are copied in beside them, and the whole app is verified last. Later steps use
 * names and lookups that only the earlier checks make valid, so the order must stay.
 */
#include "engine/range_update/range_update.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include "download/archive_ranges.h"
#include "engine/app_identifier.h"
#include "engine/archive/archive_summary.h"
#include "engine/archive/archive_survey.h"
#include "engine/archive/zip_directory.h"
#include "engine/archive/zip_extraction.h"
#include "engine/range_update/fetched_archive.h"
#include "engine/range_update/installed_copy.h"
#include "engine/range_update/range_plan.h"
#include "engine/range_update/signed_contents.h"
#include "engine/verification/application_verification.h"
#include "engine/working_area/working_area.h"
#include "foundation/cancellation.h"
#include "foundation/failure.h"
#include "platform/crypto/sha256.h"

namespace corvane {
namespace {

using Kind = platform::ResourceEntry::Kind;

constexpr std::string_view appPrefix = "Corvane.app/";
constexpr const char* partialArchiveName = "Corvane.zip.ranges";

[[noreturn]] void refuse(const std::string& reason) {
  throwFailure(InstallerFailure::failed, reason);
}

std::string lower(std::string text) {
  // Lets a digest in upper-case hex match finishHex. The unsigned char parameter matters because
  // tolower is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The SHA-256 of the archive's bytes from `offset` to its end, as fetched.
std::string digestFrom(FetchedArchive& archive, std::int64_t offset) {
  platform::Sha256 digest;
  std::vector<unsigned char> block(1 << 20);
  for (std::int64_t at = offset; at < archive.size();) {
    // The last block is cut to what remains: 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB.
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(archive.size() - at, static_cast<std::int64_t>(block.size())));
    archive.read(at, std::span(block.data(), length), "the central directory");
    digest.update(block.data(), length);
    at += static_cast<std::int64_t>(length);
  }
  return digest.finishHex();
}

// The central directory, proven by the manifest's digest before any of its entries is read.
ZipDirectory provenDirectory(FetchedArchive& archive, const InstallerManifest& manifest) {
  archive.fetchTail(archiveTailBytes);
  const ZipDirectoryPlace place = locateZipDirectory(archive, maximumArchiveEntries);
  // The directory may start before the tail that was fetched; this adds the bytes in front, and
  // nothing when the tail already covers them.
  archive.ensure({place.offset, archive.size() - place.offset});
  const std::string digest = digestFrom(archive, place.offset);
  // A manifest without the digest is refused too, and testing for that first guards the
  // dereference. The digest runs to the end of the archive, so it also covers the records after
  // the directory.
  if (!manifest.centralDirectorySha256 || digest != lower(*manifest.centralDirectorySha256)) {
    refuse("the archive's central directory has SHA-256 " + digest +
           ", not the manifest's centralDirectorySha256");
  }
  std::string bytes(static_cast<std::size_t>(place.size), '\0');
  archive.read(place.offset,
               std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()),
               "the central directory");
  return {place, parseZipDirectory(bytes, place)};
}

// Today's listing limits, on the directory's own account of the entries.
ArchiveTotals directoryTotals(const ZipDirectory& directory) {
  ArchiveTotals totals{static_cast<std::int64_t>(directory.entries.size()), 0};
  for (const ZipEntryRecord& entry : directory.entries) {
    totals.bytes += entry.uncompressedSize;
    // Stopping at the first sum past the limit keeps the total from growing on; the refusal then
    // names the sum so far, not the full one.
    if (totals.bytes > maximumArchiveBytes) {
      break;
    }
  }
  if (totals.entries < 1 || totals.entries > maximumArchiveEntries || totals.bytes < 1 ||
      totals.bytes > maximumArchiveBytes) {
    refuse("the archive's central directory lists " + std::to_string(totals.entries) +
           " entries of " + std::to_string(totals.bytes) + " bytes, outside the limits");
  }
  return totals;
}

Kind kindOf(ZipItemType type) {
  switch (type) {
    case ZipItemType::folder:
      return Kind::directory;
    case ZipItemType::link:
      return Kind::link;
    default:
      return Kind::file;
  }
}

// Every entry of the archive is an item the signatures list, of the same kind, and every file
// and link they list has its entry: otherwise the whole download decides, and the full check
// refuses what it must.
void requireSignedItemsOnly(const ArchiveEntryIndex& index, const SignedContents& contents) {
  for (const auto& [name, entry] : index) {
    // The root folder has no path below the prefix to look up. A file or link of that name does
    // not match here and is refused by the prefix test.
    if (name == "Corvane.app" && entry->type == ZipItemType::folder) {
      continue;
    }
    if (name.rfind(appPrefix, 0) != 0) {
      refuse("the archive holds " + shownZipName(name) + ", outside Corvane.app");
    }
    // The signatures' paths start below the app: Corvane.app/Contents/Info.plist is looked up as
    // Contents/Info.plist.
    const auto item = contents.items.find(std::string_view(name).substr(appPrefix.size()));
    if (item == contents.items.end() || item->second.kind != kindOf(entry->type)) {
      refuse("the archive holds " + shownZipName(name) +
             ", which the app's signature does not list as such");
    }
  }
  for (const auto& [path, item] : contents.items) {
    // A listed folder may lack an entry of its own; a listed file or link may not.
    if (item.kind != Kind::directory && !index.contains(std::string(appPrefix) + path)) {
      refuse("the archive has no entry for " + shownZipName(std::string(appPrefix) + path) +
             ", which the app's signature lists");
    }
  }
}

// Reports `downloading` with the share of `needed` that has arrived, once per whole percent and
// never less than before, though several connections count at once.
class FetchProgress {
 public:
  // Raising needed to at least 1 avoids a division by zero when nothing has to be fetched.
  FetchProgress(const ProgressCallback& progress, std::int64_t needed)
      : progress_(progress), needed_(std::max<std::int64_t>(needed, 1)) {}
  void operator()(std::int64_t fetched) {
    // With 400 bytes needed, 6 fetched give 1 percent, rounded down. The cap holds the report at
    // 100 should more arrive than was planned.
    const std::int64_t percent = std::min<std::int64_t>(100, fetched * 100 / needed_);
    // The lock is held during the callback so that reports leave in rising order; a callback that
    // called back into this object would deadlock.
    std::lock_guard lock(mutex_);
    if (progress_ && percent > last_) {
      last_ = percent;
      progress_(InstallerProgress::downloading(percent));
    }
  }

 private:
  const ProgressCallback& progress_;
  const std::int64_t needed_;
  std::mutex mutex_;  // orders the reports of the connections
  // Starting below zero lets 0 percent be reported.
  std::int64_t last_ = -1;
};

}  // namespace

RangeUpdateReport stageUpdateByRanges(const RangeUpdate& update) {
  const InstallerManifest& manifest = update.manifest;
  const std::stop_token& cancellation = update.cancellation;
  const int connections = std::max(update.configuration.downloadConnections, 1);
  if (update.progress) {
    update.progress(InstallerProgress::downloading());
  }
  ArchiveRanges ranges(manifest.url, manifest.sizeBytes, update.configuration, cancellation);
  // Holds a reference to ranges, so it is declared after it and destroyed before it.
  FetchedArchive archive(update.workingFolder / partialArchiveName, ranges);

  const ZipDirectory directory = provenDirectory(archive, manifest);
  const ArchiveTotals totals = directoryTotals(directory);
  const ArchiveEntryIndex index = indexEntries(directory.entries);
  const SignedContents contents =
      fetchSignedContents(archive, index, manifest, update.settings, connections);
  // Refusing here spares the hashing of the installed copy and the fetch of the changed entries.
  if (std::find(update.revokedSigners.begin(), update.revokedSigners.end(),
                contents.signerSha256) != update.revokedSigners.end()) {
    refuse("the new app's signing certificate is revoked by the release statement");
  }
  requireSignedItemsOnly(index, contents);
  checkCancellation(cancellation);

  // What the installed copy already holds is copied; everything else comes by range.
  const auto unchanged = filesMatchingSignature(update.installedApp, contents, cancellation);
  std::vector<ByteSpan> extents;
  SignedContents fetchedFiles;
  for (const ZipEntryRecord& entry : directory.entries) {
    const std::string_view name = entry.name;
    if (entry.type == ZipItemType::folder) {
      continue;
    }
    const std::string path(name.substr(appPrefix.size()));
    // Only files are taken from the installed copy; a link is always fetched, even if it has not
    // changed.
    if (entry.type == ZipItemType::file && unchanged.contains(path)) {
      continue;
    }
    extents.push_back(entryExtent(entry));
    if (entry.type == ZipItemType::file) {
      // The lookup cannot miss, because requireSignedItemsOnly has found every file entry in
      // contents.
      fetchedFiles.items.emplace(path, contents.items.find(path)->second);
    }
  }
  const std::vector<ByteSpan> requests = mergedRequests(extents);
  const std::int64_t changedBytes = requestedBytes(requests);
  // The sum includes merged gaps and bytes already held. For an archive of 101 bytes the half is
  // 50, so 51 is refused.
  if (changedBytes > manifest.sizeBytes / 2) {
    refuse("the changed entries take " + std::to_string(changedBytes) + " of the archive's " +
           std::to_string(manifest.sizeBytes) + " bytes, more than half");
  }
  const std::vector<ByteSpan> missing = archive.missing(requests);
  checkSpace(update.system, update.workingFolder, requestedBytes(missing));
  // The survey opens the local file by its path, without fetching on demand, so the directory must
  // already be in it.
  const ArchiveSurvey survey = surveyZipArchive(archive.path(), totals);
  // The totals count the whole app, since the copied files take room in staging as well as the
  // extracted ones.
  checkSpace(update.system, update.staging, survey.bytesNeeded(totals));

  // Bytes fetched while planning count as done and as needed: with 1 MB fetched and 9 MB missing,
  // the first report is 10 percent.
  FetchProgress progress(update.progress, ranges.bytesFetched() + requestedBytes(missing));
  progress(ranges.bytesFetched());
  ranges.onFetched([&progress](std::int64_t fetched) { progress(fetched); });
  archive.ensureAll(requests, connections);
  // Drops the callback, which refers to a local object, and keeps downloading from being reported
  // once verifying has begun.
  ranges.onFetched({});
  if (update.progress) {
    update.progress(InstallerProgress::verifying());
  }

  // The extraction writes the folders, the links and the fetched files, with every defence it
  // has against a hostile archive; the copies fill in the rest.
  ArchiveSurvey changed = survey;
  // Removes the unchanged files from a copy of the survey, since their data may never have been
  // fetched and the local file cannot supply it.
  std::erase_if(changed.entries, [&](const ZipEntryRecord& entry) {
    return entry.type == ZipItemType::file &&
           unchanged.contains(std::string_view(entry.name).substr(appPrefix.size()));
  });
  extractZipArchive(changed, update.staging, cancellation);
  const std::filesystem::path stagedApp = update.staging / appBundleName;
  // Only the fetched files are hashed here. The unchanged ones were matched in the installed copy
  // and have their state checked again when copied.
  const auto proven = filesMatchingSignature(stagedApp, fetchedFiles, cancellation);
  for (const auto& [path, item] : fetchedFiles.items) {
    if (!proven.contains(path)) {
      refuse("the archive's entry " + shownZipName(std::string(appPrefix) + path) +
             " does not match its signed SHA-256");
    }
  }
  // Comes after the extraction because each copy needs its parent folder to exist in the staged
  // app.
  copyUnchangedFiles(update.installedApp, stagedApp, unchanged, index, defaultExtractionWorkers(),
                     cancellation);

  // The earlier checks looked at single files; this one judges the assembled app, copied and
  // fetched parts together.
  verifyApplication(stagedApp, manifest.version, update.architecture, update.settings, cancellation,
                    update.revokedSigners);
  checkCancellation(cancellation);
  // The last two numbers count files only, fetched and copied; links and folders are in neither.
  return {stagedApp, ranges.bytesFetched(), ranges.requests(), fetchedFiles.items.size(),
          unchanged.size()};
}

}  // namespace corvane
