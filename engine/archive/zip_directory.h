// The ZIP archive's own index, read by a parser of our own: the end records found in the
// archive's tail, and every entry of the central directory with its name's bytes exactly as the
// archive holds them and where its data lies. It reads through a ZipSource, so that it serves a
// local file and an archive fetched by range alike, and it refuses an index that lies (an end
// record that does not agree with the directory, entries that overlap, lie beyond the directory
// or share a name) before anything of the archive is used.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/zip_source.h"

namespace corvane {

// What the end records declare. The central directory is the bytes [offset, offset + size); the
// end records follow it at once (the ZIP64 end record and its locator first, when there are
// any), and the end record ends with the archive: hashing [offset, archiveBytes) covers the whole
// index, comment included.
struct ZipDirectoryPlace {
  std::int64_t archiveBytes = 0;
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::int64_t entries = 0;
  // Where the end records start: offset + size.
  std::int64_t endRecordsOffset = 0;
  bool zip64 = false;
};

// The bytes at the end of an archive that hold its end records whatever its comment: the end
// record (22 bytes), its longest comment and the ZIP64 locator before it. locateZipDirectory
// reads the last min(size, zipTailBytes) bytes first, and the ZIP64 end record when it is not
// among them; a caller that fetches by range fetches that tail first.
inline constexpr std::int64_t zipTailBytes = 22 + 0xffff + 20;

// The most an archive's central directory may take. Ten thousand entries with names of the most
// bytes a name may have and ordinary extra fields take about 12 MiB; the directory is held in
// memory while it is read.
inline constexpr std::int64_t maximumZipDirectoryBytes = std::int64_t{32} << 20;

// What the installer writes for an entry, as its recorded mode says: Unix archivers record the
// whole mode; other systems only a folder bit. `other` is any other recorded type (a device, a
// FIFO, a socket), which nothing writes.
enum class ZipItemType { file, folder, link, other };

struct ZipEntryRecord {
  // The name's bytes as the central directory holds them, whatever their encoding.
  std::string name;
  // General-purpose bit 11: the name is marked as UTF-8.
  bool utf8 = false;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated: the only two this reader accepts
  std::uint32_t crc32 = 0;
  std::int64_t compressedSize = 0;
  std::int64_t uncompressedSize = 0;
  std::int64_t localHeaderOffset = 0;
  // Where the next entry's local header, or the central directory, starts: the entry's local
  // header, data and data descriptor lie in [localHeaderOffset, extentEnd).
  std::int64_t extentEnd = 0;
  std::uint16_t madeBy = 0;
  std::uint32_t externalAttributes = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  // The modification time of the extended-timestamp field (seconds since the epoch, UTC), when
  // the directory has one; the DOS time, which is local time, stands in when it has not.
  std::optional<std::int64_t> modificationTime;
  ZipItemType type = ZipItemType::file;
  // The recorded mode (type bits included), as the installer reads it.
  mode_t mode = 0;

  // General-purpose bit 3: sizes and CRC follow the data, and the local header may not hold
  // them.
  bool hasDataDescriptor() const { return (flags & 0x0008) != 0; }
};

struct ZipDirectory {
  ZipDirectoryPlace place;
  std::vector<ZipEntryRecord> entries;  // in the directory's order
};

// Finds the end record (and the ZIP64 end record, when its locator is there) in the last bytes
// of `source`. Refused with `failed`, each reason naming the check and the value seen: no end
// record that ends exactly where the archive ends, two that could be it, an archive on more than
// one disk, counts that disagree, a ZIP64 record that is not where its locator says or that
// disagrees with the end record, a directory that runs beyond the archive or does not end where
// the end records start, more than `maximumEntries` entries, a directory above
// maximumZipDirectoryBytes. Reads at most the last 64 KiB and some bytes, and the ZIP64 record.
ZipDirectoryPlace locateZipDirectory(ZipSource& source, std::int64_t maximumEntries);

// Reads the entries from `directory`, the bytes [place.offset, place.offset + place.size) of the
// archive. Refused with `failed`, naming the entry and the value seen: a directory that ends
// before its last declared entry or goes on after it, a record that is not one, an empty name or
// one with a NUL byte, a name that comes twice (bytes compared), an encrypted entry, a method
// other than stored or deflated, stored data whose sizes differ, ZIP64 fields that are missing
// or cut short, an entry on another disk, an entry whose header and data (at the least) would
// overlap the next entry or the directory, two entries at one offset.
std::vector<ZipEntryRecord> parseZipDirectory(std::string_view directory,
                                              const ZipDirectoryPlace& place);

// Both of the above, reading the directory from `source`.
ZipDirectory readZipDirectory(ZipSource& source, std::int64_t maximumEntries);

// A name fit for a reason: at most 120 bytes of it, with every byte that is not printable
// ASCII written as %XX.
std::string shownZipName(std::string_view name);

}  // namespace corvane
