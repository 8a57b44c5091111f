#include "engine/archive/zip_extraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/errno_policy.h"
#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/private_working_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct FreeReader {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct FreeWriter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<archive, FreeReader>;
using Writer = std::unique_ptr<archive, FreeWriter>;

// The defences a careful tar applies by default, and no owners or permission bits beyond the
// user's umask (set-user-id and set-group-id bits are dropped with them).
constexpr int writeFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE |
                           ARCHIVE_EXTRACT_TIME;

[[noreturn]] void refuse(const std::string& reason) {
  throwFailure(InstallerFailure::failed, "extraction refused: " + reason);
}

[[noreturn]] void readFailed(archive* reader, const fs::path& archivePath) {
  const int error = archive_errno(reader);
  const auto row = extractionRefusal(error);
  if (!row) {
    throw FileSystemError(error, false, "read", archivePath);
  }
  const char* text = archive_error_string(reader);
  refuse(archivePath.string() + ": " + (text ? text : "unreadable ZIP archive") + " (" +
         std::string(row->rule) + ")");
}

// Apart from the extractor's verdicts, an errno is the staging folder refusing a write, which
// keeps its number (no space, no permission).
[[noreturn]] void writeFailed(archive* writer, const fs::path& destination, const char* name) {
  const int error = archive_errno(writer);
  const fs::path item = destination / (name ? name : "");
  const auto row = extractionRefusal(error);
  if (!row) {
    throw FileSystemError(error, true, "extract", item);
  }
  const char* text = archive_error_string(writer);
  refuse(item.string() + ": " + (text ? text : "refused") + " (" + std::string(row->rule) + ")");
}

// A reader of the ZIP format only, from the central directory: the reader refuses a file that
// is no ZIP (a tar, a compressed stream) instead of reading it as what its first bytes say.
Reader openZipReader(const fs::path& archivePath) {
  // Reads of 1 MiB: the benchmark beside bsdtar finds 64 KiB reads markedly slower.
  constexpr std::size_t readBytes = 1024 * 1024;
  Reader reader(archive_read_new());
  if (!reader) {
    refuse("cannot make a ZIP reader");
  }
  if (archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
      archive_read_open_filename(reader.get(), archivePath.c_str(), readBytes) != ARCHIVE_OK) {
    readFailed(reader.get(), archivePath);
  }
  return reader;
}

// The next entry, or null at the end. A warning (a name that cannot be converted to the
// locale's character set) leaves the entry usable, as tar treats it.
archive_entry* nextEntry(archive* reader, const fs::path& archivePath) {
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(reader, &entry);
  if (result == ARCHIVE_EOF) {
    return nullptr;
  }
  if (result < ARCHIVE_WARN) {
    readFailed(reader, archivePath);
  }
  return entry;
}

void requireWritableType(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  const std::string shown = name ? name : "";
  if (archive_entry_hardlink(entry) != nullptr) {
    refuse(shown + " is a hard link");
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
    case AE_IFLNK:
      return;
    default:
      refuse(shown + " is not a file, a folder or a symbolic link");
  }
}

// A name with its empty and "." components dropped, so that "a//b" and "./a/b" are "a/b"; ".."
// stays, for the writer to refuse.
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

// The writer keeps whatever is already at a name and says nothing, so the archive must not name
// anything twice: no name may come back, no file or link may take a name that an earlier entry
// made a folder of, and nothing may go below an earlier regular file. A folder entry after the
// entries inside it is fine. (Writing below a link is the writer's own refusal.)
class EntryNames {
 public:
  void add(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = normalName(raw ? raw : "");
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    if (!named_.insert(name).second) {
      refuse(name + " is in the archive twice");
    }
    if (!folder && implicitFolders_.contains(name)) {
      refuse(name + " is a folder of earlier entries");
    }
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string parent = name.substr(0, slash);
      if (files_.contains(parent)) {
        refuse(name + " is below the file " + parent);
      }
      implicitFolders_.insert(std::move(parent));
    }
    if (archive_entry_filetype(entry) == AE_IFREG) {
      files_.insert(name);
    }
  }

 private:
  std::unordered_set<std::string> named_;
  std::unordered_set<std::string> implicitFolders_;
  std::unordered_set<std::string> files_;
};

// Before anything is written: the reader must see the entries the listing counted, each of a
// type that may be written, each name once.
void surveyEntries(const fs::path& archivePath, const ArchiveTotals& listed) {
  const Reader reader = openZipReader(archivePath);
  std::int64_t entries = 0;
  EntryNames names;
  while (archive_entry* entry = nextEntry(reader.get(), archivePath)) {
    ++entries;
    if (entries > listed.entries) {
      refuse("the archive holds more entries than its listing's " + std::to_string(listed.entries));
    }
    requireWritableType(entry);
    names.add(entry);
  }
  if (entries != listed.entries) {
    refuse("the archive holds " + std::to_string(entries) + " entries, its listing " +
           std::to_string(listed.entries));
  }
}

void writeEntries(const fs::path& archivePath, const fs::path& destination,
                  const ArchiveTotals& listed, const std::stop_token& cancellation) {
  const Reader reader = openZipReader(archivePath);
  // Made on this thread: its umask is the one the entries are written with.
  const Writer writer(archive_write_disk_new());
  if (!writer || archive_write_disk_set_options(writer.get(), writeFlags) != ARCHIVE_OK) {
    refuse("cannot make the extraction's writer");
  }
  std::int64_t entries = 0;
  std::int64_t bytes = 0;
  while (archive_entry* entry = nextEntry(reader.get(), archivePath)) {
    checkCancellation(cancellation);
    if (++entries > listed.entries) {
      refuse("the archive holds more entries than its listing's " + std::to_string(listed.entries));
    }
    requireWritableType(entry);
    const char* name = archive_entry_pathname(entry);
    // The file grows only by the data actually read: the writer would otherwise extend it to the
    // recorded size when the entry ends, even after a refusal.
    archive_entry_unset_size(entry);
    // The writer reports a failed write(2) and other lost work as a warning: every one of its
    // warnings fails the extraction.
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      writeFailed(writer.get(), destination, name);
    }
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int result = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (result == ARCHIVE_EOF) {
        break;
      }
      if (result != ARCHIVE_OK) {
        readFailed(reader.get(), archivePath);
      }
      bytes += static_cast<std::int64_t>(size);
      if (bytes > listed.bytes) {
        refuse("the archive expands to more than its listing's " + std::to_string(listed.bytes) +
               " bytes");
      }
      checkCancellation(cancellation);
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        writeFailed(writer.get(), destination, name);
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      writeFailed(writer.get(), destination, name);
    }
  }
  // Folder permissions and times are set last, when nothing more is written into them.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    writeFailed(writer.get(), destination, nullptr);
  }
}

}  // namespace

void extractZipArchive(const fs::path& archive, const fs::path& destination,
                       const ArchiveTotals& listed, std::stop_token cancellation) {
  // Resolved here: the writing below runs in another working directory.
  const fs::path source = fs::absolute(archive);
  surveyEntries(source, listed);
  // The writer resolves entry names against the working directory: the staging folder, for this
  // thread only.
  platform::runInPrivateWorkingDirectory(
      destination, [&] { writeEntries(source, destination, listed, cancellation); });
}

}  // namespace corvane
