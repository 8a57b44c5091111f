// One entry's data, read with the central directory's record of it: its local header checked
// against the record, its data inflated (raw deflate) or copied, never beyond the size the
// directory records, and its CRC-32 checked at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/archive/zip_directory.h"
#include "engine/archive/zip_source.h"

namespace corvane {

// What the local header adds to the directory's record. (Its times are not read: the central
// directory's record of them is the one the installer uses.)
struct ZipLocalHeader {
  std::int64_t dataOffset = 0;  // where the entry's data starts
};

// The bytes a local header takes, from its first 30 bytes (`fixed`): 30, the name and the extra
// field. Refused with `failed` when `fixed` is not a local header.
std::size_t zipLocalHeaderSize(const ZipEntryRecord& entry, std::span<const unsigned char> fixed);

// Reads the local header of `entry` from `source`. Refused with `failed`, naming the value seen:
// no local header at the recorded offset, a name that differs from the directory's (bytes
// compared), another method or encryption flag, sizes or CRC that differ from the directory's
// when the header carries them (no data descriptor), header and data that run past
// entry.extentEnd.
ZipLocalHeader readZipLocalHeader(ZipSource& source, const ZipEntryRecord& entry);

// The entry's data, decoded as it comes in blocks of compressed bytes.
class ZipEntryDecoder {
 public:
  using Sink = std::function<void(std::span<const unsigned char>)>;
  explicit ZipEntryDecoder(const ZipEntryRecord& entry);
  ~ZipEntryDecoder();
  ZipEntryDecoder(const ZipEntryDecoder&) = delete;
  ZipEntryDecoder& operator=(const ZipEntryDecoder&) = delete;

  // Decodes the next `compressed` bytes and hands the data to `sink`, block by block. Refused with
  // `failed`: data beyond the recorded uncompressed size (before any of the excess reaches
  // `sink`), compressed bytes after the end of the deflated stream, a damaged stream.
  void feed(std::span<const unsigned char> compressed, const Sink& sink);
  // After the last compressed byte. Refused with `failed`: a stream that has not ended, fewer
  // bytes than recorded, a CRC-32 other than the recorded one.
  void finish();

 private:
  struct Inflater;
  const ZipEntryRecord& entry_;
  std::unique_ptr<Inflater> inflater_;
  std::int64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  void emit(std::span<const unsigned char> data, const Sink& sink);
};

// Reads the whole entry from `source` (its local header, then its data in reads of `readBytes`),
// handing its data to `sink` block by block; `between`, when given, runs before each read (a
// cancellation's check). Refused as readZipLocalHeader and ZipEntryDecoder say.
ZipLocalHeader readZipEntry(ZipSource& source, const ZipEntryRecord& entry,
                            const ZipEntryDecoder::Sink& sink, std::size_t readBytes,
                            const std::function<void()>& between = {});

// The whole data of a small entry (a link's target, a file of the code signature). Refused with
// `failed` when its recorded size is above `maximumBytes`, and as readZipEntry says.
std::string readZipEntryBytes(ZipSource& source, const ZipEntryRecord& entry,
                              std::int64_t maximumBytes);

}  // namespace corvane
