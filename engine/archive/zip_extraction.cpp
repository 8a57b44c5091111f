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
#include "engine/archive/zip_reader.h"

#include "engine/errno_policy.h"
#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/make_folder.h"
#include "platform/files/private_working_directory.h"
#include "platform/files/tree_durability.h"
#include "platform/files/utf8_names.h"
#include "platform/system/allowed_processors.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct FreeWriter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
using Writer = std::unique_ptr<archive, FreeWriter>;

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

// Writes the entry the reader stands at, with its data. With `writeback`, a regular file's
// data starts on its way to disk as soon as it is written, so that making the app durable later
// waits on little.
void writeEntry(archive* reader, archive* writer, archive_entry* entry, std::string_view name,
                const fs::path& archivePath, const fs::path& destination, ExtractionBudget& budget,
                const std::function<void()>& check, bool writeback = false) {
  const bool regularFile = archive_entry_filetype(entry) == AE_IFREG;
  // The file grows only by the data actually read: the writer would otherwise extend it to the
  // recorded size when the entry ends, even after a refusal.
  archive_entry_unset_size(entry);
  // The writer reports a failed write(2) and other lost work as a warning: every one of its
  // warnings fails the extraction.
  if (archive_write_header(writer, entry) != ARCHIVE_OK) {
    writeFailed(writer, destination, name);
  }
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int result = archive_read_data_block(reader, &block, &size, &offset);
    if (result == ARCHIVE_EOF) {
      break;
    }
    if (result != ARCHIVE_OK) {
      zipReadFailed(reader, archivePath);
    }
    budget.take(size);
    check();
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      writeFailed(writer, destination, name);
    }
  }
  if (archive_write_finish_entry(writer) != ARCHIVE_OK) {
    writeFailed(writer, destination, name);
  }
  if (writeback && regularFile) {
    // Only a head start: the flush before placement is what makes the data durable.
    platform::startWriteback(fs::path(name));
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

void writeEntries(const fs::path& archivePath, const fs::path& destination,
                  const ArchiveTotals& listed, const std::stop_token& cancellation) {
  // Names are written as the survey read them.
  const platform::Utf8Names utf8;
  const ZipReader reader = openZipReader(archivePath);
  const Writer writer = makeDiskWriter();
  ExtractionBudget budget(listed.bytes);
  const std::function<void()> check = [&] { checkCancellation(cancellation); };
  std::int64_t entries = 0;
  while (archive_entry* entry = nextZipEntry(reader.get(), archivePath)) {
    checkCancellation(cancellation);
    if (++entries > listed.entries) {
      refuseExtraction("the archive holds more entries than its listing's " +
                       std::to_string(listed.entries));
    }
    requireWritableType(entry);
    writeEntry(reader.get(), writer.get(), entry, zipEntryName(entry), archivePath, destination,
               budget, check);
  }
  // Folder permissions and times are set last, when nothing more is written into them.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    writeFailed(writer.get(), destination, "");
  }
}

// A file or link for one of the parallel writers: where it is in the archive, and its size.
struct Share {
  std::int64_t index = 0;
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

// The first pass of a parallel extraction, with the writer of the folders: every folder is
// made (folder entries through `folders`, the folders names imply as plain folders), and nothing
// may lie below a link, so that no writer depends on another's folder or link. The files and
// links to write, in archive order.
std::vector<Share> planEntries(const fs::path& archivePath, const fs::path& destination,
                               archive* folders, const ArchiveTotals& listed,
                               const std::stop_token& cancellation) {
  const ZipReader reader = openZipReader(archivePath);
  struct Item {
    std::int64_t index;
    std::int64_t size;
    bool folder;
    std::string name;
  };
  std::vector<Item> items;
  std::set<std::string, std::less<>> links;
  std::int64_t index = 0;
  while (archive_entry* entry = nextZipEntry(reader.get(), archivePath)) {
    checkCancellation(cancellation);
    if (index + 1 > listed.entries) {
      refuseExtraction("the archive holds more entries than its listing's " +
                       std::to_string(listed.entries));
    }
    requireWritableType(entry);
    const int type = archive_entry_filetype(entry);
    const std::string_view raw = zipEntryName(entry);
    // The writer's own defences, before any folder is made for the name.
    if (raw.front() == '/') {
      refuseExtraction(shownName(raw) + ": Path is absolute");
    }
    if (raw == ".." || raw.rfind("../", 0) == 0 || raw.find("/../") != std::string_view::npos ||
        (raw.size() >= 3 && raw.substr(raw.size() - 3) == "/..")) {
      refuseExtraction(shownName(raw) + ": Path contains '..'");
    }
    std::string name = normalName(raw);
    if (type == AE_IFDIR) {
      if (archive_write_header(folders, entry) != ARCHIVE_OK ||
          archive_write_finish_entry(folders) != ARCHIVE_OK) {
        writeFailed(folders, destination, zipEntryName(entry));
      }
    } else if (type == AE_IFLNK) {
      links.insert(name);
    }
    items.push_back({index, archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0,
                     type == AE_IFDIR, std::move(name)});
    ++index;
  }
  std::vector<Share> shares;
  std::set<std::string, std::less<>> made;
  for (const Item& item : items) {
    for (std::size_t slash = item.name.find('/'); slash != std::string::npos;
         slash = item.name.find('/', slash + 1)) {
      const std::string_view parent(item.name.data(), slash);
      if (links.find(parent) != links.end()) {
        refuseExtraction(shownName(item.name) + ": Cannot extract through symlink " +
                         shownName(parent));
      }
      if (!item.folder && made.find(parent) == made.end()) {
        const std::string folder(parent);
        if (const int error = platform::makeFolderIfMissing(folder); error != 0) {
          if (error == EEXIST) {
            refuseExtraction(shownName(item.name) + " is below " + shownName(folder) +
                             ", which is no folder");
          }
          throw FileSystemError(error, true, "extract", destination / folder);
        }
        made.insert(folder);
      }
    }
    if (!item.folder) {
      shares.push_back({item.index, item.size});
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

// What the parallel writers share besides the budget: the caller's cancellation, and the first
// failure, which stops the others.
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

  // The ZIP reader turns each entry's DOS time into the local time zone's through mktime(3),
  // which re-reads the zone into process-wide state every time: the writers read headers one at
  // a time. (The entries' data, the bulk of the work, is read and written in parallel.)
  std::mutex& headers() { return headers_; }

 private:
  const std::stop_token cancellation_;
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr first_;
  std::mutex headers_;
};

// One parallel writer: its own reader of the same archive, its own disk writer, its share.
void writeShare(const fs::path& archivePath, const fs::path& destination,
                const std::vector<Share>& share, ExtractionBudget& budget, Crew& crew) {
  const platform::Utf8Names utf8;
  // Smaller reads than one reader's: together they still read ahead far, and the memory of
  // eight readers stays that of two.
  const ZipReader reader = [&] {
    std::lock_guard lock(crew.headers());
    return openZipReader(archivePath, zipReadBytes / 4);
  }();
  const Writer writer = makeDiskWriter();
  const std::function<void()> check = [&crew] { crew.check(); };
  std::size_t next = 0;
  std::int64_t index = 0;
  while (next < share.size()) {
    archive_entry* entry = nullptr;
    {
      std::lock_guard lock(crew.headers());
      entry = nextZipEntry(reader.get(), archivePath);
    }
    if (entry == nullptr) {
      refuseExtraction("the archive ended before its entry " + std::to_string(share[next].index));
    }
    if (index++ != share[next].index) {
      continue;
    }
    ++next;
    crew.check();
    requireWritableType(entry);
    writeEntry(reader.get(), writer.get(), entry, zipEntryName(entry), archivePath, destination,
               budget, check, true);
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    writeFailed(writer.get(), destination, "");
  }
}

void writeEntriesInParallel(const fs::path& archivePath, const fs::path& destination,
                            const ArchiveTotals& listed, const std::stop_token& cancellation,
                            std::size_t workers) {
  const platform::Utf8Names utf8;
  // The folders' writer: it sets their permissions and times when it closes, after every file.
  const Writer folders = makeDiskWriter();
  std::vector<Share> items =
      planEntries(archivePath, destination, folders.get(), listed, cancellation);
  const std::vector<std::vector<Share>> shares =
      splitShares(std::move(items), std::max<std::size_t>(1, workers));
  ExtractionBudget budget(listed.bytes);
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
              destination, [&] { writeShare(archivePath, destination, *share, budget, crew); });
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

void extractZipArchive(const fs::path& archive, const fs::path& destination,
                       const ArchiveTotals& listed, std::stop_token cancellation,
                       std::size_t workers) {
  // Resolved here: the writing below runs in another working directory.
  const fs::path source = fs::absolute(archive);
  surveyZipArchive(source, listed);
  if (workers == 0) {
    workers = defaultExtractionWorkers();
  }
  // The writer resolves entry names against the working directory: the staging folder, for this
  // thread only.
  platform::runInPrivateWorkingDirectory(destination, [&] {
    if (workers <= 1) {
      writeEntries(source, destination, listed, cancellation);
    } else {
      writeEntriesInParallel(source, destination, listed, cancellation, workers);
    }
  });
}

}  // namespace corvane
