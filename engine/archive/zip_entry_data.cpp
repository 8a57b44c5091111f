/*
 * Reads a single ZIP entry and holds what it finds to the central directory's record. readZipEntry
 * drives the work: one buffer takes the local header and the first data, parseLocalHeader checks
 * the header and locates the data, and the compressed bytes then go block by block through
 * ZipEntryDecoder::feed and emit to the caller's sink. The decoder carries its byte count, running
 * CRC-32 and end-of-stream mark from call to call, so a decoder serves one entry, with its blocks
 * fed in order and finish called last. A mismatch throws, possibly after the sink has taken
 * earlier blocks.
 */
#include "engine/archive/zip_entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/failure.h"

namespace corvane {
namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::size_t localHeaderBytes = 30;
constexpr std::uint16_t zip64ExtraId = 0x0001;
constexpr std::uint16_t encryptionFlags = 0x0001 | 0x0040 | 0x2000;
// The decoder's output blocks: large enough that writing them costs few calls.
constexpr std::size_t outputBlockBytes = 256 * 1024;

// Throws on each path, so callers need no return after it and the code below a check may rely on
// that check having passed.
[[noreturn]] void refuse(const ZipEntryRecord& entry, const std::string& reason) {
  throwFailure(InstallerFailure::failed,
               "the ZIP archive's entry " + shownZipName(entry.name) + " " + reason);
}

// Builds the value byte by byte, which works at odd addresses and on hosts of either byte order:
// bytes 50 4b give 0x4b50.
std::uint16_t le16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t le32(const unsigned char* at) {
  // Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
std::uint64_t le64(const unsigned char* at) {
  return static_cast<std::uint64_t>(le32(at)) | (static_cast<std::uint64_t>(le32(at + 4)) << 32);
}

std::string hex32(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "0x";
  // Runs from the highest four bits to the lowest and keeps leading zeros, so 8 becomes
  // 0x00000008.
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += digits[(value >> shift) & 15];
  }
  return text;
}

// The local header at the start of `bytes`, which hold all of it.
ZipLocalHeader parseLocalHeader(const ZipEntryRecord& entry, std::span<const unsigned char> bytes) {
  // The lengths read below are used without a bounds check, so a caller must first have compared
  // the size from zipLocalHeaderSize with the bytes it holds.
  const unsigned char* header = bytes.data();
  const std::uint16_t flags = le16(header + 6);
  const std::uint16_t method = le16(header + 8);
  const std::size_t nameBytes = le16(header + 26);
  const std::size_t extraBytes = le16(header + 28);
  const std::string_view name(reinterpret_cast<const char*>(header + localHeaderBytes), nameBytes);
  if (name != entry.name) {
    refuse(entry, "has the name " + shownZipName(name) + " in its local header");
  }
  if ((flags & encryptionFlags) != 0) {
    refuse(entry, "is encrypted in its local header (flags " + hex32(flags) + ")");
  }
  if (method != entry.method) {
    refuse(entry, "has method " + std::to_string(method) + " in its local header, " +
                      std::to_string(entry.method) + " in the central directory");
  }
  ZipLocalHeader local;
  // Held in 64 bits because a ZIP64 extra field may replace the 32-bit values before they are
  // compared.
  std::uint64_t compressed = le32(header + 18);
  std::uint64_t uncompressed = le32(header + 22);
  const std::span<const unsigned char> extra =
      bytes.subspan(localHeaderBytes + nameBytes, extraBytes);
  // `at` cannot pass the end, since each field's size is cut to what remains, so the subtraction
  // does not wrap. With 10 extra bytes and a first field claiming 20, size becomes 6, `at` becomes
  // 10 and the loop ends. Fewer than 4 trailing bytes are ignored.
  for (std::size_t at = 0; extra.size() - at >= 4;) {
    const std::uint16_t id = le16(extra.data() + at);
    const std::size_t size =
        std::min<std::size_t>(le16(extra.data() + at + 2), extra.size() - at - 4);
    const unsigned char* data = extra.data() + at + 4;
    at += 4 + size;
    if (id == zip64ExtraId) {
      // Both sizes when either is saturated; some writers give only the saturated one.
      std::size_t field = 0;
      // The uncompressed size comes first, and `field` moves on only if it was taken. With both
      // saturated, they are read at 0 and 8; with only the compressed size saturated, it is read
      // at 0. A field too short leaves the saturated value in place for the comparison below.
      if (uncompressed == 0xffffffff && size - field >= 8) {
        uncompressed = le64(data + field);
        field += 8;
      }
      if (compressed == 0xffffffff && size - field >= 8) {
        compressed = le64(data + field);
      }
    }
  }
  // Without a data descriptor the header carries the sizes and CRC, and they must be the
  // directory's; with one, the directory's record is what counts.
  if ((flags & 0x0008) == 0) {
    const std::uint32_t crc = le32(header + 14);
    if (crc != entry.crc32 || compressed != static_cast<std::uint64_t>(entry.compressedSize) ||
        uncompressed != static_cast<std::uint64_t>(entry.uncompressedSize)) {
      refuse(entry, "has CRC-32 " + hex32(crc) + " and sizes " + std::to_string(compressed) +
                        " and " + std::to_string(uncompressed) +
                        " in its local header, but CRC-32 " + hex32(entry.crc32) + " and sizes " +
                        std::to_string(entry.compressedSize) + " and " +
                        std::to_string(entry.uncompressedSize) + " in the central directory");
    }
  }
  // The name and extra lengths must be the local header's own. A header at 1000 with an 8-byte
  // name and 20 extra bytes puts the data at 1000 + 30 + 8 + 20 = 1058.
  local.dataOffset = entry.localHeaderOffset +
                     static_cast<std::int64_t>(localHeaderBytes + nameBytes + extraBytes);
  // The first test keeps the subtraction in the second from going negative, and subtracting avoids
  // an overflow that adding a huge recorded size could cause. With data at 1058 and an extent
  // ending at 2000, up to 942 bytes are accepted.
  if (local.dataOffset > entry.extentEnd ||
      entry.compressedSize > entry.extentEnd - local.dataOffset) {
    refuse(entry, "has " + std::to_string(entry.compressedSize) + " bytes of data at " +
                      std::to_string(local.dataOffset) + ", past " +
                      std::to_string(entry.extentEnd) +
                      ", where the next entry or the central directory starts");
  }
  return local;
}

}  // namespace

std::size_t zipLocalHeaderSize(const ZipEntryRecord& entry, std::span<const unsigned char> fixed) {
  // The length is tested first, so the signature and the two lengths are read only from bytes that
  // exist. `fixed` may be longer than the fixed part; readZipEntry passes its whole buffer.
  if (fixed.size() < localHeaderBytes || le32(fixed.data()) != localHeaderSignature) {
    refuse(entry, "has no local header at " + std::to_string(entry.localHeaderOffset));
  }
  return localHeaderBytes + le16(fixed.data() + 26) + le16(fixed.data() + 28);
}

ZipLocalHeader readZipLocalHeader(ZipSource& source, const ZipEntryRecord& entry) {
  std::array<unsigned char, localHeaderBytes> fixed{};
  source.read(entry.localHeaderOffset, fixed, "local header");
  // The second read starts at the header again, so that parseLocalHeader gets the fixed part, name
  // and extra field in one contiguous block.
  std::vector<unsigned char> header(zipLocalHeaderSize(entry, fixed));
  source.read(entry.localHeaderOffset, header, "local header");
  return parseLocalHeader(entry, header);
}

// Must stay at one address once started, because zlib's internal state points back to its
// z_stream; hence no copies, and a unique_ptr in the decoder. The output block is at least one
// byte, as inflate needs room to make progress: a recorded size of 0 gives 1 byte, 100 gives 101.
struct ZipEntryDecoder::Inflater {
  z_stream stream{};
  std::vector<unsigned char> output;
  // A block of the entry's size when it is small (one more byte shows any excess at once).
  explicit Inflater(const ZipEntryRecord& entry)
      : output(static_cast<std::size_t>(std::clamp<std::int64_t>(
            entry.uncompressedSize + 1, 1, static_cast<std::int64_t>(outputBlockBytes)))) {
    // Negative window bits select raw deflate, which has no zlib header or checksum of its own, so
    // the CRC-32 in finish is what verifies the content.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      refuse(entry, "cannot be inflated: zlib cannot start");
    }
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Keeps a reference to `entry`, which must outlive the decoder. For a method other than 8
// inflater_ stays null, and feed then passes the bytes through unchanged.
ZipEntryDecoder::ZipEntryDecoder(const ZipEntryRecord& entry) : entry_(entry) {
  if (entry.method == 8) {
    inflater_ = std::make_unique<Inflater>(entry);
  }
}

// Defined here because destroying the unique_ptr needs the complete Inflater, which the header
// only declares.
ZipEntryDecoder::~ZipEntryDecoder() = default;

void ZipEntryDecoder::emit(std::span<const unsigned char> data, const Sink& sink) {
  // Checked before any state changes, so produced_ stays within the recorded size. With 100
  // recorded and 90 produced, a block of 20 exceeds the remaining 10 and is refused whole.
  if (static_cast<std::int64_t>(data.size()) > entry_.uncompressedSize - produced_) {
    refuse(entry_, "expands to more than the " + std::to_string(entry_.uncompressedSize) +
                       " bytes the central directory records");
  }
  produced_ += static_cast<std::int64_t>(data.size());
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, data.data(), static_cast<z_size_t>(data.size())));
  // The sink sees data whose CRC-32 is not yet confirmed, and may get an empty block when inflate
  // yields nothing. The span points into a buffer that is reused, so the sink must use or copy it
  // before returning.
  sink(data);
}

void ZipEntryDecoder::feed(std::span<const unsigned char> compressed, const Sink& sink) {
  if (!inflater_) {
    emit(compressed, sink);
    return;
  }
  if (ended_) {
    if (!compressed.empty()) {
      refuse(entry_, "has compressed bytes after the end of its deflated data");
    }
    return;
  }
  z_stream& stream = inflater_->stream;
  // zlib declares next_in without const by default, but inflate does not write to its input.
  stream.next_in = const_cast<unsigned char*>(compressed.data());
  std::size_t left = compressed.size();
  do {
    // zlib counts in 32 bits: hand it at most a gibibyte at a time.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, std::size_t{1} << 30));
    stream.avail_in = chunk;
    // A full output block may mean zlib still holds data, so the loop goes on even with no input
    // left. If nothing was pending, inflate answers Z_BUF_ERROR, which here means that it needs
    // more input and is no damage.
    do {
      stream.next_out = inflater_->output.data();
      stream.avail_out = static_cast<uInt>(inflater_->output.size());
      const int result = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = inflater_->output.size() - stream.avail_out;
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        refuse(entry_,
               std::string("has damaged deflated data: ") +
                   (stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(result)));
      }
      emit(std::span<const unsigned char>(inflater_->output.data(), produced), sink);
      if (result == Z_STREAM_END) {
        ended_ = true;
        // Leftovers can sit in this chunk or in later chunks of the same call; those arriving in a
        // later call are caught at the top of feed.
        if (stream.avail_in != 0 || left > chunk) {
          refuse(entry_, "has compressed bytes after the end of its deflated data");
        }
        return;
      }
      if (result == Z_BUF_ERROR && stream.avail_in == 0) {
        break;
      }
    } while (stream.avail_in != 0 || stream.avail_out == 0);
    // The chunk is used up here and inflate has advanced next_in past it, so the next turn sets
    // only avail_in. An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    left -= chunk;
  } while (left != 0);
}

void ZipEntryDecoder::finish() {
  if (inflater_ && !ended_) {
    refuse(entry_, "has deflated data that ends before its stream does");
  }
  // Only a shortfall can show up here, since emit has already refused any excess.
  if (produced_ != entry_.uncompressedSize) {
    refuse(entry_, "holds " + std::to_string(produced_) +
                       " bytes, but the central directory records " +
                       std::to_string(entry_.uncompressedSize));
  }
  if (crc_ != entry_.crc32) {
    refuse(entry_, "has CRC-32 " + hex32(crc_) + ", but the central directory records " +
                       hex32(entry_.crc32));
  }
}

ZipLocalHeader readZipEntry(ZipSource& source, const ZipEntryRecord& entry,
                            const ZipEntryDecoder::Sink& sink, std::size_t readBytes,
                            const std::function<void()>& between) {
  if (between) {
    between();
  }
  // One read for the header and, for most entries, all of the data: the entry's extent is known.
  const std::int64_t extent = entry.extentEnd - entry.localHeaderOffset;
  // The buffer holds at least 4096 bytes unless the extent is shorter, and does not reach past the
  // extent: 65536 asked for with an extent of 3000 gives 3000.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(
      extent, std::max<std::int64_t>(static_cast<std::int64_t>(readBytes), 4096))));
  source.read(entry.localHeaderOffset, buffer, "local header");
  const std::size_t headerBytes = zipLocalHeaderSize(entry, buffer);
  ZipLocalHeader local;
  // Name and extra field can take up to 65535 bytes each, so a header may outgrow the buffer; it
  // is then read again in full.
  if (headerBytes <= buffer.size()) {
    local = parseLocalHeader(entry, buffer);
  } else {
    local = readZipLocalHeader(source, entry);
  }
  ZipEntryDecoder decoder(entry);
  std::int64_t next = local.dataOffset;
  const std::int64_t end = local.dataOffset + entry.compressedSize;
  const std::int64_t buffered = entry.localHeaderOffset + static_cast<std::int64_t>(buffer.size());
  // Uses the data that came with the header. With the header at 1000, a 4096-byte buffer, data at
  // 1058 and 10000 compressed bytes, 4038 bytes are fed here, and the loop below reads 4096 and
  // then 1866.
  if (next < buffered) {
    const std::int64_t take = std::min(end, buffered) - next;
    decoder.feed(std::span<const unsigned char>(buffer.data() + (next - entry.localHeaderOffset),
                                                static_cast<std::size_t>(take)),
                 sink);
    next += take;
  }
  while (next < end) {
    if (between) {
      between();
    }
    // Bounded by the compressed size and not the extent, so whatever lies between the data and the
    // next entry is not decoded.
    const auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(end - next, static_cast<std::int64_t>(buffer.size())));
    const std::span<unsigned char> block(buffer.data(), take);
    source.read(next, block, "entry data");
    decoder.feed(block, sink);
    next += static_cast<std::int64_t>(take);
  }
  decoder.finish();
  return local;
}

std::string readZipEntryBytes(ZipSource& source, const ZipEntryRecord& entry,
                              std::int64_t maximumBytes) {
  // Comes before the reserve, so an oversized record is refused without allocating for it; a size
  // equal to the maximum passes.
  if (entry.uncompressedSize > maximumBytes) {
    refuse(entry, "records " + std::to_string(entry.uncompressedSize) + " bytes, more than the " +
                      std::to_string(maximumBytes) + " allowed here");
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(entry.uncompressedSize));
  readZipEntry(
      source, entry,
      [&](std::span<const unsigned char> block) {
        data.append(reinterpret_cast<const char*>(block.data()), block.size());
      },
      64 * 1024);
  // Reached only after finish has accepted the size and CRC-32, so a caller gets the complete data
  // or an exception.
  return data;
}

}  // namespace corvane
