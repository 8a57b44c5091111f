/*
 * Writes a ZIP archive into a string, field by field, and notes the offset of each header on the
 * way. buildRawZip makes two passes over the entries: the first writes local headers and data, the
 * second the central directory, using the checksums, compressed bytes and offsets kept from the
 * first. The end records follow, since they state the directory's size and place. The add
 * functions append while the put functions overwrite in place, so tests can use the reported
 * offsets to alter a finished archive.
 */
#include "tests/support/archives/raw_zip.h"

#include <zlib.h>

#include <stdexcept>

namespace corvane::testing {
namespace {

// Shifts and masks give little-endian bytes on any host; add32 of 0x04034b50 appends 50 4b 03 04.
void add16(std::string& bytes, std::uint16_t value) {
  bytes += static_cast<char>(value & 0xff);
  bytes += static_cast<char>(value >> 8);
}
void add32(std::string& bytes, std::uint32_t value) {
  add16(bytes, static_cast<std::uint16_t>(value & 0xffff));
  add16(bytes, static_cast<std::uint16_t>(value >> 16));
}
void add64(std::string& bytes, std::uint64_t value) {
  add32(bytes, static_cast<std::uint32_t>(value & 0xffffffff));
  add32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// Negative window bits make zlib leave out its own header and checksum, as ZIP's method 8
// requires.
std::string rawDeflate(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib cannot start");
  }
  // deflateBound gives room for the worst case, so a single Z_FINISH call can complete the stream;
  // the string is cut to the real length afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Released before the result is checked, so the throw below does not leak the stream.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("zlib cannot deflate");
  }
  return out;
}

// Empty without a time. Otherwise nine bytes: identifier, length 5, then a flag byte saying that a
// modification time follows, and its four bytes.
std::string timestampField(const RawZipEntry& entry) {
  std::string field;
  if (entry.modificationTime) {
    add16(field, 0x5455);
    add16(field, 5);
    field += '\x01';
    add32(field, static_cast<std::uint32_t>(*entry.modificationTime));
  }
  return field;
}

}  // namespace

// at() makes a write past the end throw std::out_of_range instead of growing the string.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<char>(value & 0xff);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, static_cast<std::uint16_t>(value & 0xffff));
  put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  put32(bytes, at, static_cast<std::uint32_t>(value & 0xffffffff));
  put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

RawZip buildRawZip(const std::vector<RawZipEntry>& entries, const RawZipOptions& options) {
  RawZip zip;
  zip.bytes = options.prefix;
  struct Written {
    std::uint32_t crc;
    std::string compressed;
  };
  // Kept for the second pass, which repeats the checksum and the compressed size in the central
  // directory.
  std::vector<Written> written;
  for (const RawZipEntry& entry : entries) {
    // ZIP's checksum covers the uncompressed data, whichever way the entry is stored.
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                         static_cast<uInt>(entry.data.size())));
    const std::string compressed = entry.deflated ? rawDeflate(entry.data) : entry.data;
    written.push_back({crc, compressed});
    // Both flags together give 0x0808. The central record computes the same value, so the two
    // headers agree.
    const std::uint16_t flags =
        static_cast<std::uint16_t>((entry.utf8 ? 0x0800 : 0) | (entry.dataDescriptor ? 0x0008 : 0));
    std::string extra;
    if (entry.zip64) {
      add16(extra, 0x0001);
      // Two 64-bit sizes, the uncompressed one first, which is the reverse of the fixed fields'
      // order.
      add16(extra, 16);
      add64(extra, entry.dataDescriptor ? 0 : entry.data.size());
      add64(extra, entry.dataDescriptor ? 0 : compressed.size());
    }
    extra += timestampField(entry);
    // Taken from the growing string, so the offset already counts options.prefix.
    zip.localHeaders.push_back(zip.bytes.size());
    add32(zip.bytes, 0x04034b50);
    add16(zip.bytes, entry.zip64 ? 45 : 20);
    add16(zip.bytes, flags);
    add16(zip.bytes, entry.deflated ? 8 : 0);
    add16(zip.bytes, entry.dosTime);
    add16(zip.bytes, entry.dosDate);
    add32(zip.bytes, entry.dataDescriptor ? 0 : crc);
    // ZIP64 takes precedence over the data descriptor: the fixed fields are then saturated, and
    // the zeros go into the extra field instead.
    const std::uint32_t compressedField =
        entry.zip64 ? 0xffffffff
                    : (entry.dataDescriptor ? 0 : static_cast<std::uint32_t>(compressed.size()));
    const std::uint32_t sizeField =
        entry.zip64 ? 0xffffffff
                    : (entry.dataDescriptor ? 0 : static_cast<std::uint32_t>(entry.data.size()));
    add32(zip.bytes, compressedField);
    add32(zip.bytes, sizeField);
    add16(zip.bytes, static_cast<std::uint16_t>(entry.name.size()));
    add16(zip.bytes, static_cast<std::uint16_t>(extra.size()));
    zip.bytes += entry.name;
    zip.bytes += extra;
    zip.bytes += compressed;
    if (entry.dataDescriptor) {
      add32(zip.bytes, 0x08074b50);
      add32(zip.bytes, crc);
      // The descriptor's sizes widen to 64 bits with ZIP64, here with the compressed size first.
      if (entry.zip64) {
        add64(zip.bytes, compressed.size());
        add64(zip.bytes, entry.data.size());
      } else {
        add32(zip.bytes, static_cast<std::uint32_t>(compressed.size()));
        add32(zip.bytes, static_cast<std::uint32_t>(entry.data.size()));
      }
    }
  }
  zip.directoryOffset = zip.bytes.size();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const RawZipEntry& entry = entries[index];
    const Written& data = written[index];
    std::string extra;
    if (entry.zip64) {
      add16(extra, 0x0001);
      // 24 bytes rather than 16, as the central record also carries the local header's offset.
      add16(extra, 24);
      add64(extra, entry.data.size());
      add64(extra, data.compressed.size());
      add64(extra, zip.localHeaders[index]);
    }
    extra += timestampField(entry);
    const std::uint16_t flags =
        static_cast<std::uint16_t>((entry.utf8 ? 0x0800 : 0) | (entry.dataDescriptor ? 0x0008 : 0));
    zip.centralHeaders.push_back(zip.bytes.size());
    add32(zip.bytes, 0x02014b50);
    add16(zip.bytes, entry.madeBy);
    add16(zip.bytes, entry.zip64 ? 45 : 20);
    add16(zip.bytes, flags);
    add16(zip.bytes, entry.deflated ? 8 : 0);
    add16(zip.bytes, entry.dosTime);
    add16(zip.bytes, entry.dosDate);
    // The central directory holds the real checksum and sizes even when a data descriptor left
    // zeros in the local header.
    add32(zip.bytes, data.crc);
    add32(zip.bytes, entry.zip64 ? 0xffffffff : static_cast<std::uint32_t>(data.compressed.size()));
    add32(zip.bytes, entry.zip64 ? 0xffffffff : static_cast<std::uint32_t>(entry.data.size()));
    add16(zip.bytes, static_cast<std::uint16_t>(entry.name.size()));
    add16(zip.bytes, static_cast<std::uint16_t>(extra.size()));
    add16(zip.bytes, 0);  // comment
    add16(zip.bytes, 0);  // disk
    add16(zip.bytes, 0);  // internal attributes
    // Unix mode belongs in the upper 16 bits: S_IFREG | 0644 is 0x81a4 and becomes 0x81a40000.
    add32(zip.bytes, entry.mode << 16);
    add32(zip.bytes,
          entry.zip64 ? 0xffffffff : static_cast<std::uint32_t>(zip.localHeaders[index]));
    zip.bytes += entry.name;
    zip.bytes += extra;
  }
  // Measured before any end record is appended, so it covers the central records alone.
  zip.directorySize = zip.bytes.size() - zip.directoryOffset;
  if (options.zip64EndRecord) {
    zip.zip64EndRecord = zip.bytes.size();
    add32(zip.bytes, 0x06064b50);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 × 8 = 44.
    add64(zip.bytes, 44);
    add16(zip.bytes, 0x031e);
    add16(zip.bytes, 45);
    add32(zip.bytes, 0);
    add32(zip.bytes, 0);
    add64(zip.bytes, entries.size());
    add64(zip.bytes, entries.size());
    add64(zip.bytes, zip.directorySize);
    add64(zip.bytes, zip.directoryOffset);
    // The locator, which readers find just in front of the end record; it points back to the ZIP64
    // record and gives the number of disks as 1.
    add32(zip.bytes, 0x07064b50);
    add32(zip.bytes, 0);
    add64(zip.bytes, zip.zip64EndRecord);
    add32(zip.bytes, 1);
  }
  zip.endRecord = zip.bytes.size();
  add32(zip.bytes, 0x06054b50);
  add16(zip.bytes, 0);
  add16(zip.bytes, 0);
  // Saturated values tell a reader to take the count, size and offset from the ZIP64 record.
  const auto count = static_cast<std::uint16_t>(options.zip64EndRecord ? 0xffff : entries.size());
  add16(zip.bytes, count);
  add16(zip.bytes, count);
  add32(zip.bytes,
        options.zip64EndRecord ? 0xffffffff : static_cast<std::uint32_t>(zip.directorySize));
  add32(zip.bytes,
        options.zip64EndRecord ? 0xffffffff : static_cast<std::uint32_t>(zip.directoryOffset));
  // The comment must be the last thing in the archive, with its length right before it.
  add16(zip.bytes, static_cast<std::uint16_t>(options.comment.size()));
  zip.bytes += options.comment;
  return zip;
}

}  // namespace corvane::testing
