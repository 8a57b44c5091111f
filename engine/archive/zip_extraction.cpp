#include "engine/archive/zip_extraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/archive/archive_survey.h"
#include "engine/archive/extraction_refusal.h"
#include "engine/archive/zip_entry_data.h"
#include "engine/archive/zip_source.h"

#include "engine/errno_policy.h"
#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/make_folder.h"
#include "platform/files/private_working_directory.h"
#include "platform/files/tree_durability.h"
#include "platform/system/allowed_processors.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads of 1 MiB: the benchmark beside bsdtar finds 64 KiB reads markedly slower.
constexpr std::size_t zipReadBytes = 1024 * 1024;
// A link's target is a path: at most PATH_MAX bytes with its terminating NUL.
constexpr std::int64_t maximumLinkTargetBytes = 4095;

struct FreeWriter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
using Writer = std::unique_ptr<archive, FreeWriter>;
struct FreeEntry {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using DiskEntry = std::unique_ptr<archive_entry, FreeEntry>;

// The defences a careful tar applies by default, and no owners or permission bits beyond the
// user's umask (set-user-id and set-group-id bits are dropped with them).
constexpr int writeFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE |
                           ARCHIVE_EXTRACT_TIME;

// Apart from the extractor's verdicts, an errno is the staging folder refusing a write, which
// keeps its number (no space, no permission).
[[noreturn]] void writeFailed(archive* writer, const fs::path& destination, std::string_view name) {
  const int error = archive_errno(writer);
  const fs::path item = destination / name;
  const auto row = extractionRefusal(error);
  if (!row) {
    throw FileSystemError(error, true, "extract", item);
  }
  const char* text = archive_error_string(writer);
  refuseExtraction(item.string() + ": " + (text ? text : "refused") + " (" +
                   std::string(row->rule) + ")");
}

// The listing's totals, counted over every writer of one extraction.
class ExtractionBudget {
 public:
  explicit ExtractionBudget(std::int64_t bytes) : bytes_(bytes) {}
  void take(std::size_t size) {
    const auto added = static_cast<std::int64_t>(size);
    if (taken_.fetch_add(added, std::memory_order_relaxed) + added > bytes_) {
      refuseExtraction("the archive expands to more than its listing's " + std::to_string(bytes_) +
                       " bytes");
    }
  }

 private:
  const std::int64_t bytes_;
  std::atomic<std::int64_t> taken_{0};
};

// What the disk writer is told of an entry: its name exactly as the archive's bytes give it (no
// conversion, no normalisation), its mode, its modification time, a link's target. The size is
// not set: a file grows only by the data actually read.
DiskEntry diskEntry(const ZipEntryRecord& record, const std::string* linkTarget) {
  DiskEntry entry(archive_entry_new());
  if (!entry) {
    refuseExtraction("cannot make the writer's entry for " + shownName(record.name));
  }
  archive_entry_copy_pathname(entry.get(), record.name.c_str());
  archive_entry_set_mode(entry.get(), record.mode);
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(record.modificationTime.value_or(0)), 0);
  if (linkTarget != nullptr) {
    archive_entry_copy_symlink(entry.get(), linkTarget->c_str());
  }
  return entry;
}

std::string linkTargetOf(ZipSource& source, const ZipEntryRecord& record,
                         ExtractionBudget& budget) {
  std::string target = readZipEntryBytes(source, record, maximumLinkTargetBytes);
  budget.take(target.size());
  if (target.empty() || target.find('\0') != std::string::npos) {
    refuseExtraction(shownName(record.name) +
                     " is a link with an empty target or a NUL byte in it");
  }
  return target;
}

// Writes one entry with its data, read from `source` in blocks of `readBytes`. With `writeback`,
// a regular file's data starts on its way to disk as soon as it is written, so that making the
// app durable later waits on little.
void writeEntry(ZipSource& source, archive* writer, const ZipEntryRecord& record,
                const fs::path& destination, ExtractionBudget& budget,
                const std::function<void()>& check, std::size_t readBytes, bool writeback = false) {
  const bool link = record.type == ZipItemType::link;
  const std::string target = link ? linkTargetOf(source, record, budget) : std::string();
  const DiskEntry entry = diskEntry(record, link ? &target : nullptr);
  // The writer reports a failed write(2) and other lost work as a warning: every one of its
  // warnings fails the extraction.
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) {
    writeFailed(writer, destination, record.name);
  }
  const bool regularFile = record.type == ZipItemType::file;
  if (regularFile) {
    la_int64_t offset = 0;
    readZipEntry(
        source, record,
        [&](std::span<const unsigned char> block) {
          if (block.empty()) {
            return;
          }
          budget.take(block.size());
          check();
          if (archive_write_data_block(writer, block.data(), block.size(), offset) != ARCHIVE_OK) {
            writeFailed(writer, destination, record.name);
          }
          offset += static_cast<la_int64_t>(block.size());
        },
        readBytes, check);
  }
  if (archive_write_finish_entry(writer) != ARCHIVE_OK) {
    writeFailed(writer, destination, record.name);
  }
  if (writeback && regularFile) {
    // Only a head start: the flush before placement is what makes the data durable.
    platform::startWriteback(fs::path(record.name));
  }
}

Writer makeDiskWriter() {
  // Made on the writing thread: its umask is the one the entries are written with.
  Writer writer(archive_write_disk_new());
  if (!writer || archive_write_disk_set_options(writer.get(), writeFlags) != ARCHIVE_OK) {
    refuseExtraction("cannot make the extraction's writer");
  }
  return writer;
}

// The archive the survey read: the same size, or it changed since.
void requireSurveyedArchive(const ZipSource& source, const ArchiveSurvey& survey) {
  if (source.size() != survey.place.archiveBytes) {
    refuseExtraction("the archive " + survey.archive.string() + " is " +
                     std::to_string(source.size()) + " bytes, its survey read " +
                     std::to_string(survey.place.archiveBytes));
  }
}

void writeEntries(ZipSource& source, const ArchiveSurvey& survey, const fs::path& destination,
                  const std::stop_token& cancellation) {
  const Writer writer = makeDiskWriter();
  ExtractionBudget budget(survey.listing.bytes);
  const std::function<void()> check = [&] { checkCancellation(cancellation); };
  for (const ZipEntryRecord& record : survey.entries) {
    checkCancellation(cancellation);
    writeEntry(source, writer.get(), record, destination, budget, check, zipReadBytes);
  }
  // Folder permissions and times are set last, when nothing more is written into them.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    writeFailed(writer.get(), destination, "");
  }
}

// A file or link for one of the parallel writers: its entry in the survey, and its size.
struct Share {
  std::size_t index = 0;
  std::int64_t size = 0;
};

// The name without empty and "." components, as the survey compares names.
std::string normalName(std::string_view name) {
  std::string normal;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (component.empty() || component == ".") {
      continue;
    }
    if (!normal.empty()) {
      normal += '/';
    }
    normal += component;
  }
  return normal;
}

// The first pass of a parallel extraction, with the writer of the folders, from the survey
// alone: every folder is made (folder entries through `folders`, the folders names imply as
// plain folders), and nothing may lie below a link, so that no writer depends on another's
// folder or link. The files and links to write, in archive order.
std::vector<Share> planEntries(const ArchiveSurvey& survey, const fs::path& destination,
                               archive* folders, const std::stop_token& cancellation) {
  std::vector<std::string> names;
  names.reserve(survey.entries.size());
  std::set<std::string, std::less<>> links;
  for (const ZipEntryRecord& record : survey.entries) {
    checkCancellation(cancellation);
    const std::string_view raw = record.name;
    // The writer's own defences, before any folder is made for the name.
    if (raw.front() == '/') {
      refuseExtraction(shownName(raw) + ": Path is absolute");
    }
    if (raw == ".." || raw.rfind("../", 0) == 0 || raw.find("/../") != std::string_view::npos ||
        (raw.size() >= 3 && raw.substr(raw.size() - 3) == "/..")) {
      refuseExtraction(shownName(raw) + ": Path contains '..'");
    }
    std::string name = normalName(raw);
    if (record.type == ZipItemType::folder) {
      const DiskEntry entry = diskEntry(record, nullptr);
      if (archive_write_header(folders, entry.get()) != ARCHIVE_OK ||
          archive_write_finish_entry(folders) != ARCHIVE_OK) {
        writeFailed(folders, destination, record.name);
      }
    } else if (record.type == ZipItemType::link) {
      links.insert(name);
    }
    names.push_back(std::move(name));
  }
  std::vector<Share> shares;
  std::set<std::string, std::less<>> made;
  for (std::size_t index = 0; index < survey.entries.size(); ++index) {
    const std::string& name = names[index];
    const bool folder = survey.entries[index].type == ZipItemType::folder;
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      const std::string_view parent(name.data(), slash);
      if (links.find(parent) != links.end()) {
        refuseExtraction(shownName(name) + ": Cannot extract through symlink " + shownName(parent));
      }
      if (!folder && made.find(parent) == made.end()) {
        const std::string parentFolder(parent);
        if (const int error = platform::makeFolderIfMissing(parentFolder); error != 0) {
          if (error == EEXIST) {
            refuseExtraction(shownName(name) + " is below " + shownName(parentFolder) +
                             ", which is no folder");
          }
          throw FileSystemError(error, true, "extract", destination / parentFolder);
        }
        made.insert(parentFolder);
      }
    }
    if (!folder) {
      shares.push_back({index, survey.entries[index].uncompressedSize});
    }
  }
  return shares;
}

// Splits the files and links into `count` shares of about the same bytes, the largest first to
// the least loaded; each share in archive order.
std::vector<std::vector<Share>> splitShares(std::vector<Share> items, std::size_t count) {
  std::sort(items.begin(), items.end(),
            [](const Share& a, const Share& b) { return a.size > b.size; });
  std::vector<std::vector<Share>> shares(count);
  std::vector<std::int64_t> loads(count, 0);
  for (const Share& item : items) {
    const auto least =
        static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
    shares[least].push_back(item);
    loads[least] += item.size + 1;  // an empty file costs something too
  }
  for (auto& share : shares) {
    std::sort(share.begin(), share.end(),
              [](const Share& a, const Share& b) { return a.index < b.index; });
  }
  return shares;
}

// What the parallel writers share besides the budget and the archive: the caller's
// cancellation, and the first failure, which stops the others.
class Crew {
 public:
  explicit Crew(std::stop_token cancellation) : cancellation_(std::move(cancellation)) {}

  // Between entries and blocks: a cancellation, or another writer's failure, ends this one.
  void check() const {
    checkCancellation(cancellation_);
    if (failed_.load(std::memory_order_relaxed)) {
      throw StoppedByAnother();
    }
  }
  void fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!first_) {
      first_ = std::move(error);
    }
    failed_.store(true);
  }
  void rethrowFirst() {
    std::lock_guard lock(mutex_);
    if (first_) {
      std::rethrow_exception(first_);
    }
  }

  struct StoppedByAnother {};

 private:
  const std::stop_token cancellation_;
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr first_;
};

// One parallel writer: its own disk writer and its share, read from the archive by the
// entries' offsets (the source reads with pread(2), so the writers share it without a lock).
void writeShare(ZipSource& source, const ArchiveSurvey& survey, const fs::path& destination,
                const std::vector<Share>& share, ExtractionBudget& budget, Crew& crew) {
  const Writer writer = makeDiskWriter();
  const std::function<void()> check = [&crew] { crew.check(); };
  for (const Share& item : share) {
    crew.check();
    // Smaller reads than one writer's: together they still read ahead far, and the memory of
    // eight writers stays that of two.
    writeEntry(source, writer.get(), survey.entries[item.index], destination, budget, check,
               zipReadBytes / 4, true);
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    writeFailed(writer.get(), destination, "");
  }
}

void writeEntriesInParallel(ZipSource& source, const ArchiveSurvey& survey,
                            const fs::path& destination, const std::stop_token& cancellation,
                            std::size_t workers) {
  // The folders' writer: it sets their permissions and times when it closes, after every file.
  const Writer folders = makeDiskWriter();
  std::vector<Share> items = planEntries(survey, destination, folders.get(), cancellation);
  const std::vector<std::vector<Share>> shares =
      splitShares(std::move(items), std::max<std::size_t>(1, workers));
  ExtractionBudget budget(survey.listing.bytes);
  Crew crew(cancellation);
  {
    std::vector<std::jthread> writers;
    for (const auto& share : shares) {
      if (share.empty()) {
        continue;
      }
      writers.emplace_back([&, share = &share] {
        try {
          // Each writer resolves names against the staging folder on a thread of its own.
          platform::runInPrivateWorkingDirectory(
              destination, [&] { writeShare(source, survey, destination, *share, budget, crew); });
        } catch (const Crew::StoppedByAnother&) {
        } catch (...) {
          crew.fail(std::current_exception());
        }
      });
    }
  }
  crew.rethrowFirst();
  if (archive_write_close(folders.get()) != ARCHIVE_OK) {
    writeFailed(folders.get(), destination, "");
  }
}

}  // namespace

std::size_t defaultExtractionWorkers() {
  return std::clamp<std::size_t>(platform::allowedProcessorCount(), 1, maximumExtractionWorkers);
}

void extractZipArchive(const ArchiveSurvey& survey, const fs::path& destination,
                       std::stop_token cancellation, std::size_t workers) {
  ZipFileSource source(survey.archive);
  requireSurveyedArchive(source, survey);
  if (workers == 0) {
    workers = defaultExtractionWorkers();
  }
  // The writer resolves entry names against the working directory: the staging folder, for this
  // thread only.
  platform::runInPrivateWorkingDirectory(destination, [&] {
    if (workers <= 1) {
      writeEntries(source, survey, destination, cancellation);
    } else {
      writeEntriesInParallel(source, survey, destination, cancellation, workers);
    }
  });
}

void extractZipArchive(const fs::path& archive, const fs::path& destination,
                       const ArchiveTotals& listed, std::stop_token cancellation,
                       std::size_t workers) {
  extractZipArchive(surveyZipArchive(archive, listed), destination, std::move(cancellation),
                    workers);
}

}  // namespace corvane
