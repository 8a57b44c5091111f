/*
 * Reads a ZIP archive's index backwards from its end: the end record leads to an optional ZIP64
 * record, and the two give the central directory's place. That place is checked against the
 * archive's size and the caller's limits before the directory is loaded, so the later allocations
 * are bounded. Parsing then walks the records in order, settling each entry's sizes, disk, mode
 * and time, and last compares the entries with each other for repeated names and overlapping data.
 * The first check that does not hold throws, so a caller gets a complete index or none.
 */
#include "engine/archive/zip_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "foundation/failure.h"

namespace corvane {
namespace {

// Signatures as le32 reads them: the bytes 50 4b 05 06 ("PK", 5, 6) in the archive give
// 0x06054b50.
constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t zip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;

// The fixed part of each record only. Names, extra fields and comments come on top, so these are
// the least a record can take.
constexpr std::size_t endRecordBytes = 22;
constexpr std::size_t zip64LocatorBytes = 20;
constexpr std::size_t zip64EndRecordBytes = 56;
constexpr std::size_t centralHeaderBytes = 46;
constexpr std::size_t localHeaderBytes = 30;

constexpr std::uint16_t zip64ExtraId = 0x0001;
constexpr std::uint16_t timestampExtraId = 0x5455;

// Bit 0: encrypted; bit 6: strong encryption; bit 13: the directory's own encryption.
constexpr std::uint16_t encryptionFlags = 0x0001 | 0x0040 | 0x2000;

// Values of the high byte of an entry's "made by" field, which decides how readType reads the
// external attributes.
constexpr std::uint16_t unixHost = 3;
constexpr std::uint16_t dosHost = 0;

// Every reason continues the words "the ZIP archive's", so a caller's text has to start with a
// noun, as in "tail holds two end records".
[[noreturn]] void refuse(const std::string& reason) {
  throwFailure(InstallerFailure::failed, "the ZIP archive's " + reason);
}

// The bytes are joined one by one, so the result depends neither on the machine's byte order nor
// on the alignment of `at`. The caller makes sure that the bytes are there.
std::uint16_t le16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would reach the sign bit.
std::uint32_t le32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
std::uint64_t le64(const unsigned char* at) {
  return static_cast<std::uint64_t>(le32(at)) | (static_cast<std::uint64_t>(le32(at + 4)) << 32);
}

// A 64-bit field as a count or offset; one beyond what a signed 64-bit value holds is a lie.
std::int64_t signedField(std::uint64_t value, const char* what) {
  // Compared while still unsigned, since after the cast such a value would be negative and pass
  // the upper bounds checked later.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) {
    refuse(std::string(what) + " is " + std::to_string(value) + ", beyond any archive");
  }
  return static_cast<std::int64_t>(value);
}

std::string hex(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // Digits come out lowest first and are put in front. The body runs once even for zero, which
  // gives "0x0".
  do {
    text.insert(text.begin(), digits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

// The le readers need unsigned bytes; through a signed char, a byte of 0x80 or more would spread
// its sign over the higher bits.
const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The end record's fields as stored. With a ZIP64 record, a field of all ones means that the real
// value is there.
struct EndRecord {
  std::int64_t position = 0;  // in the archive
  std::uint16_t disk = 0;
  std::uint16_t directoryDisk = 0;
  std::uint16_t entriesOnDisk = 0;
  std::uint16_t entries = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// The end record in the archive's tail: one whose comment ends exactly where the archive ends.
// A comment could itself hold such a record; if two fit, the archive is ambiguous.
EndRecord findEndRecord(ZipSource& source, std::vector<unsigned char>& tail,
                        std::int64_t& tailStart) {
  const std::int64_t size = source.size();
  // Also keeps the start of the backward search, tail.size() - endRecordBytes, from wrapping below
  // zero.
  if (size < static_cast<std::int64_t>(endRecordBytes)) {
    refuse("size, " + std::to_string(size) + " bytes, is too short for an end record");
  }
  const std::int64_t tailBytes = std::min(size, zipTailBytes);
  tail.resize(static_cast<std::size_t>(tailBytes));
  tailStart = size - tailBytes;
  source.read(tailStart, tail, "tail");
  std::optional<std::size_t> found;
  // The first position tried is the last where 22 bytes still fit: in an archive of 100 bytes
  // without a comment, 78. The search goes on to the tail's start after a match, because only then
  // is a second one seen.
  for (std::size_t at = tail.size() - endRecordBytes + 1; at-- > 0;) {
    const unsigned char* record = tail.data() + at;
    // The comment's length, at byte 20 of the record, has to reach the tail's end exactly. A
    // signature that turns up by chance in other data is passed over here unless its length fits
    // too.
    if (le32(record) != endRecordSignature ||
        at + endRecordBytes + le16(record + 20) != tail.size()) {
      continue;
    }
    if (found) {
      refuse("tail holds two end records that both end with the archive, at " +
             std::to_string(tailStart + static_cast<std::int64_t>(at)) + " and " +
             std::to_string(tailStart + static_cast<std::int64_t>(*found)));
    }
    found = at;
  }
  if (!found) {
    refuse("last " + std::to_string(tailBytes) +
           " bytes hold no end record that ends where the archive ends");
  }
  const unsigned char* record = tail.data() + *found;
  EndRecord end;
  end.position = tailStart + static_cast<std::int64_t>(*found);
  end.disk = le16(record + 4);
  end.directoryDisk = le16(record + 6);
  end.entriesOnDisk = le16(record + 8);
  end.entries = le16(record + 10);
  end.size = le32(record + 12);
  end.offset = le32(record + 16);
  return end;
}

// Bytes of the archive: from the tail when it holds them, from the source otherwise.
void readAt(ZipSource& source, const std::vector<unsigned char>& tail, std::int64_t tailStart,
            std::int64_t offset, std::span<unsigned char> into, const char* what) {
  // A range only partly in the tail is read whole from the source. The difference is taken only
  // once the offset is known to be at or after tailStart.
  if (offset >= tailStart && offset - tailStart + static_cast<std::int64_t>(into.size()) <=
                                 static_cast<std::int64_t>(tail.size())) {
    std::copy_n(tail.begin() + (offset - tailStart), into.size(), into.begin());
    return;
  }
  source.read(offset, into, what);
}

// A 16- or 32-bit field of the end record beside the ZIP64 record's value: either saturated,
// or the same value.
void requireAgreement(std::uint64_t field, std::uint64_t saturated, std::uint64_t zip64,
                      const char* what) {
  // With a 16-bit count of 5, a ZIP64 count of 5 passes and 6 is refused; a count of 0xffff passes
  // beside any ZIP64 value.
  if (field != saturated && field != zip64) {
    refuse(std::string("end record says ") + what + " is " + std::to_string(field) +
           ", its ZIP64 end record " + std::to_string(zip64));
  }
}

// An entry's values after its ZIP64 field is applied. The disk number is 32 bits wide here,
// against 16 in the fixed record.
struct Zip64Fields {
  std::int64_t uncompressedSize;
  std::int64_t compressedSize;
  std::int64_t localHeaderOffset;
  std::uint32_t diskStart;
};

}  // namespace

// Percent signs are escaped as well, so a '%' in the result always starts an escape: a name of 'a'
// and a line feed is shown as "a%0A". The limit counts bytes of the name, so the text can be up to
// three times as long, plus dots and quotes.
std::string shownZipName(std::string_view name) {
  constexpr std::size_t shownBytes = 120;
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char character : name.substr(0, shownBytes)) {
    // Made unsigned first, because a negative char would give a negative index into `digits`.
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte >= 0x7f || byte == '%') {
      shown += '%';
      shown += digits[byte >> 4];
      shown += digits[byte & 15];
    } else {
      shown += character;
    }
  }
  if (name.size() > shownBytes) {
    shown += "...";
  }
  return "\"" + shown + "\"";
}

// Starts from the end record's values, lets a ZIP64 record replace them, and only then checks the
// place, so both kinds of archive pass the same bounds. The order of those last checks matters,
// since later ones calculate with values that earlier ones have limited.
ZipDirectoryPlace locateZipDirectory(ZipSource& source, std::int64_t maximumEntries) {
  std::vector<unsigned char> tail;
  std::int64_t tailStart = 0;
  const EndRecord end = findEndRecord(source, tail, tailStart);
  if (end.disk != 0 || end.directoryDisk != 0) {
    refuse("end record names disk " + std::to_string(end.disk) + " and directory disk " +
           std::to_string(end.directoryDisk) + ": an archive on more than one disk");
  }
  if (end.entriesOnDisk != end.entries) {
    refuse("end record counts " + std::to_string(end.entriesOnDisk) + " entries on this disk of " +
           std::to_string(end.entries));
  }

  ZipDirectoryPlace place;
  place.archiveBytes = source.size();
  place.entries = end.entries;
  place.size = end.size;
  place.offset = end.offset;
  // Holds for an archive without ZIP64 records; with them, the end records start earlier and this
  // is moved below.
  place.endRecordsOffset = end.position;

  // Zeroed, so that when there is no room for a locator before the end record the signature test
  // below fails and the archive counts as one without ZIP64.
  std::array<unsigned char, zip64LocatorBytes> locator{};
  if (end.position >= static_cast<std::int64_t>(zip64LocatorBytes)) {
    readAt(source, tail, tailStart, end.position - static_cast<std::int64_t>(zip64LocatorBytes),
           locator, "ZIP64 locator");
  }
  // The locator decides whether ZIP64 applies, not saturated fields. Without one, an entry count
  // of 0xffff is taken as 65535 entries.
  if (le32(locator.data()) == zip64LocatorSignature) {
    const std::int64_t locatorPosition =
        end.position - static_cast<std::int64_t>(zip64LocatorBytes);
    const std::uint32_t directoryDisk = le32(locator.data() + 4);
    const std::uint32_t disks = le32(locator.data() + 16);
    // A total of 0 disks is accepted as well as 1.
    if (directoryDisk != 0 || disks > 1) {
      refuse("ZIP64 locator names directory disk " + std::to_string(directoryDisk) + " of " +
             std::to_string(disks) + " disks: an archive on more than one disk");
    }
    const std::int64_t recordOffset =
        signedField(le64(locator.data() + 8), "ZIP64 end record's offset");
    // If fewer than 56 bytes precede the locator, the right side is negative, and as both sides
    // are signed, every offset is refused.
    if (recordOffset > locatorPosition - static_cast<std::int64_t>(zip64EndRecordBytes)) {
      refuse("ZIP64 locator puts the ZIP64 end record at " + std::to_string(recordOffset) +
             ", which leaves no room for it before the locator at " +
             std::to_string(locatorPosition));
    }
    std::array<unsigned char, zip64EndRecordBytes> record{};
    readAt(source, tail, tailStart, recordOffset, record, "ZIP64 end record");
    if (le32(record.data()) != zip64EndRecordSignature) {
      refuse("ZIP64 locator points at " + std::to_string(recordOffset) +
             ", where there is no ZIP64 end record");
    }
    const std::uint64_t recordSize = le64(record.data() + 4);
    // The declared size leaves out the signature and the size field itself, 12 bytes together: a
    // record of 56 bytes declares 44, and 44 + 12 has to reach the locator exactly. The first
    // comparison limits recordSize, so the cast and the addition in the second cannot overflow.
    if (recordSize > static_cast<std::uint64_t>(locatorPosition - recordOffset) ||
        static_cast<std::int64_t>(recordSize) + 12 != locatorPosition - recordOffset) {
      refuse("ZIP64 end record at " + std::to_string(recordOffset) + " declares " +
             std::to_string(recordSize) + " bytes after its first 12, but its locator is at " +
             std::to_string(locatorPosition));
    }
    const std::uint32_t disk = le32(record.data() + 16);
    const std::uint32_t recordDirectoryDisk = le32(record.data() + 20);
    if (disk != 0 || recordDirectoryDisk != 0) {
      refuse("ZIP64 end record names disk " + std::to_string(disk) + " and directory disk " +
             std::to_string(recordDirectoryDisk) + ": an archive on more than one disk");
    }
    const std::uint64_t entriesOnDisk = le64(record.data() + 24);
    const std::uint64_t entries = le64(record.data() + 32);
    if (entriesOnDisk != entries) {
      refuse("ZIP64 end record counts " + std::to_string(entriesOnDisk) +
             " entries on this disk of " + std::to_string(entries));
    }
    const std::uint64_t size = le64(record.data() + 40);
    const std::uint64_t offset = le64(record.data() + 48);
    // Compared before the ZIP64 values are taken over, so that a reader going by the old fields
    // and one going by the new cannot see two different directories.
    requireAgreement(end.entries, 0xffff, entries, "the entry count");
    requireAgreement(end.size, 0xffffffff, size, "the directory's size");
    requireAgreement(end.offset, 0xffffffff, offset, "the directory's offset");
    place.entries = signedField(entries, "ZIP64 end record's entry count");
    place.size = signedField(size, "ZIP64 end record's directory size");
    place.offset = signedField(offset, "ZIP64 end record's directory offset");
    // The directory now has to end at the ZIP64 end record instead of the end record.
    place.endRecordsOffset = recordOffset;
    place.zip64 = true;
  }

  // The size is held against what is left after the offset rather than added to it, so huge ZIP64
  // values cannot overflow the sum.
  if (place.offset > place.archiveBytes || place.size > place.archiveBytes - place.offset) {
    refuse("central directory of " + std::to_string(place.size) + " bytes at " +
           std::to_string(place.offset) + " runs beyond the archive's " +
           std::to_string(place.archiveBytes) + " bytes");
  }
  // A directory of 100 bytes at 1000 needs its end records at 1100. A gap is refused like an
  // overlap, and so is an archive with data put in front of it whose offsets were not adjusted.
  if (place.offset + place.size != place.endRecordsOffset) {
    refuse("central directory of " + std::to_string(place.size) + " bytes at " +
           std::to_string(place.offset) + " ends at " + std::to_string(place.offset + place.size) +
           ", but its end records start at " + std::to_string(place.endRecordsOffset));
  }
  // Comes before the multiplication by the header size below, which relies on the count being
  // limited.
  if (place.entries > maximumEntries) {
    refuse("end record declares " + std::to_string(place.entries) + " entries, more than the " +
           std::to_string(maximumEntries) + " an archive may have");
  }
  if (place.size > maximumZipDirectoryBytes) {
    refuse("central directory is " + std::to_string(place.size) + " bytes, more than the " +
           std::to_string(maximumZipDirectoryBytes) + " it may take");
  }
  // Each entry takes at least 46 bytes, so 3 entries need 138. This also ties the space that
  // parseZipDirectory reserves to the directory's real size.
  if (place.size < place.entries * static_cast<std::int64_t>(centralHeaderBytes)) {
    refuse("central directory of " + std::to_string(place.size) + " bytes cannot hold the " +
           std::to_string(place.entries) + " entries its end record declares");
  }
  return place;
}

namespace {

// The ZIP64 extra field's values, for the fields the fixed record saturates, in their order.
Zip64Fields zip64Fields(std::string_view data, std::uint32_t uncompressed, std::uint32_t compressed,
                        std::uint32_t offset, std::uint16_t diskStart, const std::string& shown) {
  // Starts with the fixed record's values; those that are not saturated stay as they are.
  Zip64Fields fields{uncompressed, compressed, offset, diskStart};
  std::size_t at = 0;
  // Takes the next 8 bytes and moves `at` on only after the length check, so data.size() - at
  // never wraps.
  const auto take64 = [&](const char* what) {
    if (data.size() - at < 8) {
      refuse("entry " + shown + " has a ZIP64 field of " + std::to_string(data.size()) +
             " bytes, which lacks its " + what);
    }
    const std::uint64_t value = le64(bytesOf(data) + at);
    at += 8;
    return signedField(value, what);
  };
  // Only saturated fields have a value in the data, so the order of these tests is the layout. If
  // the uncompressed size and the offset are saturated but the compressed size is not, the offset
  // is at byte 8, not 16.
  if (uncompressed == 0xffffffff) {
    fields.uncompressedSize = take64("uncompressed size");
  }
  if (compressed == 0xffffffff) {
    fields.compressedSize = take64("compressed size");
  }
  if (offset == 0xffffffff) {
    fields.localHeaderOffset = take64("local header offset");
  }
  if (diskStart == 0xffff) {
    if (data.size() - at < 4) {
      refuse("entry " + shown + " has a ZIP64 field of " + std::to_string(data.size()) +
             " bytes, which lacks its disk number");
    }
    fields.diskStart = le32(bytesOf(data) + at);
  }
  return fields;
}

// The item the installer makes of an entry, and its mode.
void readType(ZipEntryRecord& entry) {
  // back() needs a name that is not empty, which parseZipDirectory checks before it calls this.
  const bool slash = entry.name.back() == '/';
  const std::uint16_t host = entry.madeBy >> 8;
  const auto unixMode = static_cast<mode_t>(entry.externalAttributes >> 16);
  // A Unix entry with no recorded mode falls through to the rules for other systems.
  if (host == unixHost && unixMode != 0) {
    switch (unixMode & S_IFMT) {
      case S_IFREG:
      // Permissions without a type count as a regular file, or as a folder when the name ends in a
      // slash.
      case 0:
        entry.type = slash ? ZipItemType::folder : ZipItemType::file;
        break;
      case S_IFDIR:
        entry.type = ZipItemType::folder;
        break;
      case S_IFLNK:
        // The slash outweighs the recorded link type.
        entry.type = slash ? ZipItemType::folder : ZipItemType::link;
        break;
      default:
        // Keeps the mode as recorded and returns early, as the type bits built below know only
        // folders, links and files.
        entry.type = ZipItemType::other;
        entry.mode = unixMode;
        return;
    }
    const mode_t kind = entry.type == ZipItemType::folder ? S_IFDIR
                        : entry.type == ZipItemType::link ? S_IFLNK
                                                          : S_IFREG;
    // The type bits are rebuilt from the type chosen above, so mode and type agree even when the
    // slash changed it. The mask keeps the permissions with the set-user-ID, set-group-ID and
    // sticky bits.
    entry.mode = kind | (unixMode & 07777);
    return;
  }
  // Other systems record at most a folder bit and a read-only bit.
  const bool folder = slash || (host == dosHost && (entry.externalAttributes & 0x10) != 0);
  entry.type = folder ? ZipItemType::folder : ZipItemType::file;
  entry.mode = folder ? (S_IFDIR | 0775) : (S_IFREG | 0664);
  // Read-only takes away every write bit: a file's 0664 becomes 0444, a folder's 0775 becomes
  // 0555.
  if ((entry.externalAttributes & 0x01) != 0) {
    entry.mode &= ~static_cast<mode_t>(0222);
  }
}

// The extra fields of a central record: ZIP64 sizes and offset, and the modification time.
void readExtras(std::string_view extra, ZipEntryRecord& entry, std::uint32_t uncompressed,
                std::uint32_t compressed, std::uint32_t offset, std::uint16_t diskStart,
                std::uint32_t& disk) {
  const std::string shown = shownZipName(entry.name);
  bool zip64Seen = false;
  std::size_t at = 0;
  // Each field has a 4-byte head, its id and size. Fewer than 4 bytes left over at the end are
  // ignored.
  while (extra.size() - at >= 4) {
    const std::uint16_t id = le16(bytesOf(extra) + at);
    const std::uint16_t size = le16(bytesOf(extra) + at + 2);
    at += 4;
    if (size > extra.size() - at) {
      refuse("entry " + shown + " has an extra field " + hex(id) + " of " + std::to_string(size) +
             " bytes, beyond the " + std::to_string(extra.size() - at) + " left of its extra data");
    }
    const std::string_view data = extra.substr(at, size);
    at += size;
    if (id == zip64ExtraId) {
      // With two of them, the sizes and the offset would depend on which one a reader believes.
      if (zip64Seen) {
        refuse("entry " + shown + " has two ZIP64 fields");
      }
      zip64Seen = true;
      const Zip64Fields fields =
          zip64Fields(data, uncompressed, compressed, offset, diskStart, shown);
      entry.uncompressedSize = fields.uncompressedSize;
      entry.compressedSize = fields.compressedSize;
      entry.localHeaderOffset = fields.localHeaderOffset;
      disk = fields.diskStart;
    } else if (id == timestampExtraId && size >= 5 && (data[0] & 1) != 0) {
      // In the central directory the field holds the modification time only.
      entry.modificationTime = static_cast<std::int32_t>(le32(bytesOf(data) + 1));
    }
  }
  // Without a ZIP64 field, the all-ones value would otherwise stand as a real size, offset or disk
  // number.
  if (!zip64Seen && (uncompressed == 0xffffffff || compressed == 0xffffffff ||
                     offset == 0xffffffff || diskStart == 0xffff)) {
    refuse("entry " + shown + " has a saturated size, offset or disk field and no ZIP64 field");
  }
}

// Checks one record by itself.
void checkEntry(const ZipEntryRecord& entry, std::uint32_t disk) {
  const std::string shown = shownZipName(entry.name);
  if (entry.name.find('\0') != std::string::npos) {
    refuse("entry " + shown + " has a NUL byte in its name");
  }
  if ((entry.flags & encryptionFlags) != 0) {
    refuse("entry " + shown + " is encrypted (flags " + hex(entry.flags) + ")");
  }
  if (entry.method != 0 && entry.method != 8) {
    refuse("entry " + shown + " uses compression method " + std::to_string(entry.method) +
           ", neither stored (0) nor deflated (8)");
  }
  // Needs the final sizes, so readExtras has to run first: in the fixed record, one size may be
  // saturated and the other not.
  if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
    refuse("entry " + shown + " is stored, but its sizes differ: " +
           std::to_string(entry.compressedSize) + " and " + std::to_string(entry.uncompressedSize));
  }
  if (disk != 0) {
    refuse("entry " + shown + " starts on disk " + std::to_string(disk));
  }
}

// Every entry's local header and data before the next entry, or before the directory; no two
// entries at one place.
void assignExtents(std::vector<ZipEntryRecord>& entries, const ZipDirectoryPlace& place) {
  // Sorts indexes instead of the records, so `entries` keeps the directory's order, which need not
  // be the order of the data.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  });
  for (std::size_t index = 0; index < order.size(); ++index) {
    ZipEntryRecord& entry = entries[order[index]];
    const bool last = index + 1 == order.size();
    const ZipEntryRecord* next = last ? nullptr : &entries[order[index + 1]];
    // The last entry in offset order is bounded by the directory, each other one by the entry
    // after it.
    entry.extentEnd = last ? place.offset : next->localHeaderOffset;
    const std::string shown = shownZipName(entry.name);
    if (entry.localHeaderOffset >= place.offset) {
      refuse("entry " + shown + " starts at " + std::to_string(entry.localHeaderOffset) +
             ", not before the central directory at " + std::to_string(place.offset));
    }
    // Sorting has put equal offsets side by side, so looking at the next entry finds them. The
    // room check would refuse them too, but without naming the cause.
    if (next != nullptr && next->localHeaderOffset == entry.localHeaderOffset) {
      refuse("entries " + shown + " and " + shownZipName(next->name) + " both start at " +
             std::to_string(entry.localHeaderOffset));
    }
    // The local header repeats the name; its extra field can only add to this.
    const std::int64_t room = entry.extentEnd - entry.localHeaderOffset;
    const std::int64_t least = static_cast<std::int64_t>(localHeaderBytes + entry.name.size());
    // With a 5-byte name and the next entry 100 bytes on, 35 bytes are the least header and the
    // data may take 65. Testing `least` first keeps the subtraction from going negative.
    if (least > room || entry.compressedSize > room - least) {
      refuse(
          "entry " + shown + " at " + std::to_string(entry.localHeaderOffset) + " needs " +
          std::to_string(entry.compressedSize) + " bytes of data after its header, but " +
          (last ? std::string("the central directory") : "the entry " + shownZipName(next->name)) +
          " starts at " + std::to_string(entry.extentEnd));
    }
  }
}

// Sorting brings equal names together, so one pass over neighbours finds a repeat. The views point
// into the entries' own names, which stay unchanged meanwhile.
void refuseDuplicates(const std::vector<ZipEntryRecord>& entries) {
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const ZipEntryRecord& entry : entries) {
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  const auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice != names.end()) {
    refuse("central directory holds the name " + shownZipName(*twice) + " twice");
  }
}

}  // namespace

// Expects a place that locateZipDirectory has checked: the space reserved for entries goes by its
// count. Each record's length comes from its own fields, so `at` is known for the next record only
// after this one has been read.
std::vector<ZipEntryRecord> parseZipDirectory(std::string_view directory,
                                              const ZipDirectoryPlace& place) {
  if (static_cast<std::int64_t>(directory.size()) != place.size) {
    refuse("central directory is " + std::to_string(place.size) + " bytes, but " +
           std::to_string(directory.size()) + " were read");
  }
  std::vector<ZipEntryRecord> entries;
  entries.reserve(static_cast<std::size_t>(place.entries));
  std::size_t at = 0;
  for (std::int64_t index = 0; index < place.entries; ++index) {
    const std::size_t left = directory.size() - at;
    const auto cutShort = [&] {
      refuse("central directory ends after " + std::to_string(index) + " of the " +
             std::to_string(place.entries) + " entries its end record declares");
    };
    // Has to come before any field is read, and keeps the subtraction in the length check below
    // from wrapping.
    if (left < centralHeaderBytes) {
      cutShort();
    }
    const unsigned char* record = bytesOf(directory) + at;
    if (le32(record) != centralHeaderSignature) {
      refuse("central directory has no entry record at " +
             std::to_string(place.offset + static_cast<std::int64_t>(at)) + " (entry " +
             std::to_string(index + 1) + " of " + std::to_string(place.entries) + ")");
    }
    // Held as size_t, so the sum of the three 16-bit lengths cannot overflow.
    const std::size_t nameBytes = le16(record + 28);
    const std::size_t extraBytes = le16(record + 30);
    const std::size_t commentBytes = le16(record + 32);
    if (left - centralHeaderBytes < nameBytes + extraBytes + commentBytes) {
      cutShort();
    }
    ZipEntryRecord entry;
    entry.madeBy = le16(record + 4);
    entry.flags = le16(record + 8);
    entry.utf8 = (entry.flags & 0x0800) != 0;
    entry.method = le16(record + 10);
    entry.dosTime = le16(record + 12);
    entry.dosDate = le16(record + 14);
    entry.crc32 = le32(record + 16);
    const std::uint32_t compressed = le32(record + 20);
    const std::uint32_t uncompressed = le32(record + 24);
    const std::uint16_t diskStart = le16(record + 34);
    entry.externalAttributes = le32(record + 38);
    const std::uint32_t offset = le32(record + 42);
    // Provisional: readExtras replaces these three when the entry has a ZIP64 field.
    entry.compressedSize = compressed;
    entry.uncompressedSize = uncompressed;
    entry.localHeaderOffset = offset;
    // A copy, so the entries stay valid after the directory's bytes are gone, as they are once
    // readZipDirectory returns.
    entry.name.assign(directory.substr(at + centralHeaderBytes, nameBytes));
    if (entry.name.empty()) {
      refuse("entry " + std::to_string(index + 1) + " of " + std::to_string(place.entries) +
             " has no name");
    }
    std::uint32_t disk = diskStart;
    readExtras(directory.substr(at + centralHeaderBytes + nameBytes, extraBytes), entry,
               uncompressed, compressed, offset, diskStart, disk);
    // Runs after readExtras, which settles the sizes and the disk number that it checks.
    checkEntry(entry, disk);
    readType(entry);
    entries.push_back(std::move(entry));
    at += centralHeaderBytes + nameBytes + extraBytes + commentBytes;
  }
  // Records that fill fewer bytes than the directory declares mean that the count or the size is
  // wrong.
  if (at != directory.size()) {
    refuse("central directory goes on for " + std::to_string(directory.size() - at) +
           " bytes after the " + std::to_string(place.entries) +
           " entries its end record declares");
  }
  // These two compare entries with each other, so they wait until all are read.
  refuseDuplicates(entries);
  assignExtents(entries, place);
  return entries;
}

// The directory's size has been limited to maximumZipDirectoryBytes by the time the buffer is
// allocated. The buffer lives only as long as this call.
ZipDirectory readZipDirectory(ZipSource& source, std::int64_t maximumEntries) {
  ZipDirectory directory;
  directory.place = locateZipDirectory(source, maximumEntries);
  std::string bytes(static_cast<std::size_t>(directory.place.size), '\0');
  source.read(directory.place.offset,
              std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()),
              "central directory");
  directory.entries = parseZipDirectory(bytes, directory.place);
  return directory;
}

}  // namespace corvane
