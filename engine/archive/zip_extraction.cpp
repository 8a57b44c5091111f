#include "engine/archive/zip_extraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "engine/archive/archive_survey.h"
#include "engine/archive/zip_reader.h"

#include "engine/errno_policy.h"
#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/private_working_directory.h"
#include "platform/files/utf8_names.h"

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

void writeEntries(const fs::path& archivePath, const fs::path& destination,
                  const ArchiveTotals& listed, const std::stop_token& cancellation) {
  // Names are written as the survey read them.
  const platform::Utf8Names utf8;
  const ZipReader reader = openZipReader(archivePath);
  // Made on this thread: its umask is the one the entries are written with.
  const Writer writer(archive_write_disk_new());
  if (!writer || archive_write_disk_set_options(writer.get(), writeFlags) != ARCHIVE_OK) {
    refuseExtraction("cannot make the extraction's writer");
  }
  std::int64_t entries = 0;
  std::int64_t bytes = 0;
  while (archive_entry* entry = nextZipEntry(reader.get(), archivePath)) {
    checkCancellation(cancellation);
    if (++entries > listed.entries) {
      refuseExtraction("the archive holds more entries than its listing's " +
                       std::to_string(listed.entries));
    }
    requireWritableType(entry);
    const std::string_view name = zipEntryName(entry);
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
        zipReadFailed(reader.get(), archivePath);
      }
      bytes += static_cast<std::int64_t>(size);
      if (bytes > listed.bytes) {
        refuseExtraction("the archive expands to more than its listing's " +
                         std::to_string(listed.bytes) + " bytes");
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
    writeFailed(writer.get(), destination, "");
  }
}

}  // namespace

void extractZipArchive(const fs::path& archive, const fs::path& destination,
                       const ArchiveTotals& listed, std::stop_token cancellation) {
  // Resolved here: the writing below runs in another working directory.
  const fs::path source = fs::absolute(archive);
  surveyZipArchive(source, listed);
  // The writer resolves entry names against the working directory: the staging folder, for this
  // thread only.
  platform::runInPrivateWorkingDirectory(
      destination, [&] { writeEntries(source, destination, listed, cancellation); });
}

}  // namespace corvane
