/*
 * Walks a ZIP archive with libarchive and turns a reader error or an unacceptable entry into an
 * exception. A caller opens a reader with `openZipReader`, then calls `nextZipEntry` until it
 * returns null, checking each entry's name and type as it goes. Entries and the names viewed in
 * them are borrowed from the reader, so they must be used or copied before the next step.
 */
#include "engine/archive/zip_reader.h"

#include "engine/errno_policy.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/utf8.h"

namespace corvane {

void refuseExtraction(const std::string& reason) {
  throwFailure(InstallerFailure::failed, "extraction refused: " + reason);
}

void zipReadFailed(archive* reader, const std::filesystem::path& archivePath) {
  const int error = archive_errno(reader);
  // A row means the error number is a verdict on the archive; without one it is thrown as a plain
  // errno for the path.
  const auto row = extractionRefusal(error);
  if (!row) {
    throw FileSystemError(error, false, "read", archivePath);
  }
  // libarchive gives null when it recorded no message, and building a string from null is
  // undefined. The text belongs to the reader, so it is copied into the message before unwinding
  // can free it.
  const char* text = archive_error_string(reader);
  refuseExtraction(archivePath.string() + ": " + (text ? text : "unreadable ZIP archive") + " (" +
                   std::string(row->rule) + ")");
}

ZipReader openZipReader(const std::filesystem::path& archivePath, std::size_t readBytes) {
  ZipReader reader(archive_read_new());
  if (!reader) {
    refuseExtraction("cannot make a ZIP reader");
  }
  // The format must be registered before the file is opened, and `||` skips the opening if
  // registering fails. Either error stays in the reader, where `zipReadFailed` finds it.
  if (archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
      archive_read_open_filename(reader.get(), archivePath.c_str(), readBytes) != ARCHIVE_OK) {
    zipReadFailed(reader.get(), archivePath);
  }
  return reader;
}

archive_entry* nextZipEntry(archive* reader, const std::filesystem::path& archivePath) {
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(reader, &entry);
  if (result == ARCHIVE_EOF) {
    return nullptr;
  }
  // A warning is a name the reader could not convert; zipEntryName refuses what it left.
  if (result < ARCHIVE_WARN) {
    zipReadFailed(reader, archivePath);
  }
  return entry;
}

std::string_view zipEntryName(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  // A null name becomes an empty one, so a single check refuses both.
  const std::string_view name = raw ? raw : "";
  if (name.empty()) {
    refuseExtraction("an entry has no name, or one that cannot be read as UTF-8");
  }
  if (!isValidUtf8(name)) {
    refuseExtraction(shownName(name) + " is not valid UTF-8");
  }
  return name;
}

void requireWritableType(archive_entry* entry) {
  const std::string shown = shownName(zipEntryName(entry));
  // libarchive keeps a hard link's target apart from the file type, so the switch below would not
  // notice it.
  if (archive_entry_hardlink(entry) != nullptr) {
    refuseExtraction(shown + " is a hard link");
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
    case AE_IFLNK:
      return;
    default:
      refuseExtraction(shown + " is not a file, a folder or a symbolic link");
  }
}

std::string shownName(std::string_view name) {
  // Counted in bytes: a name of 120 is shown whole, one of 121 becomes its first 120 followed by
  // "...".
  constexpr std::size_t shownBytes = 120;
  if (name.size() <= shownBytes) {
    return std::string(name);
  }
  return std::string(name.substr(0, shownBytes)) + "...";
}

}  // namespace corvane
