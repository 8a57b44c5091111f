// Reading the application archive with libarchive's ZIP reader: the reader itself, its entries
// and their names, and the refusals every pass over the archive shares.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// Reads of 1 MiB: the benchmark beside bsdtar finds 64 KiB reads markedly slower.
inline constexpr std::size_t zipReadBytes = 1024 * 1024;

struct FreeZipReader {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ZipReader = std::unique_ptr<archive, FreeZipReader>;

// Fails the extraction with `failed`: "extraction refused: REASON".
[[noreturn]] void refuseExtraction(const std::string& reason);

// The reader's error: an errno that is no verdict on the archive is the file's own (a
// FileSystemError, not from writing); anything else refuses the archive.
[[noreturn]] void zipReadFailed(archive* reader, const std::filesystem::path& archivePath);

// A reader of the ZIP format only, from the central directory: the reader refuses a file that
// is no ZIP (a tar, a compressed stream) instead of reading it as what its first bytes say.
// Names are read as UTF-8 on the calling thread only while a platform::Utf8Names lives there.
// It reads in blocks of `readBytes`.
ZipReader openZipReader(const std::filesystem::path& archivePath,
                        std::size_t readBytes = zipReadBytes);

// The next entry, or null at the end.
archive_entry* nextZipEntry(archive* reader, const std::filesystem::path& archivePath);

// The entry's name as the archive means it: UTF-8, byte for byte. Refused when it is empty or
// not valid UTF-8 (a name flagged as UTF-8 that is not, or unflagged bytes in a legacy code
// page), and when the reader could not read it as such.
std::string_view zipEntryName(archive_entry* entry);

// Only regular files, folders and symbolic links are written; refuses anything else, and hard
// links.
void requireWritableType(archive_entry* entry);

// A name fit for a log line: at most 120 bytes of it.
std::string shownName(std::string_view name);

}  // namespace corvane
