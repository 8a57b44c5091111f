// ZIP archives built field by field, for the cases no archiver writes on request: ZIP64 records
// for small entries, data descriptors, names of any bytes, and, with the layout it reports, end
// records and headers that lie once a test writes over them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct RawZipEntry {
  std::string name;
  std::string data;
  bool deflated = true;
  bool utf8 = true;               // general-purpose bit 11
  bool dataDescriptor = false;    // sizes and CRC after the data, zeros in the local header
  bool zip64 = false;             // sizes and offset in ZIP64 fields, the fixed ones saturated
  std::uint16_t madeBy = 0x031e;  // Unix, version 3.0
  std::uint32_t mode = S_IFREG | 0644;
  std::uint16_t dosDate = 0x5a21;                     // 2025-01-01
  std::uint16_t dosTime = 0x6000;                     // 12:00:00
  std::optional<std::int32_t> modificationTime = {};  // an extended-timestamp field when set
};

// Where the parts of a built archive are, for tests that write over them.
struct RawZip {
  std::string bytes;
  std::vector<std::size_t> localHeaders;    // each entry's local header
  std::vector<std::size_t> centralHeaders;  // each entry's central record
  std::size_t directoryOffset = 0;
  std::size_t directorySize = 0;
  std::size_t zip64EndRecord = 0;  // 0 without one
  std::size_t endRecord = 0;
};

struct RawZipOptions {
  bool zip64EndRecord = false;  // a ZIP64 end record and its locator, the end record saturated
  std::string comment = {};
  std::string prefix = {};  // bytes in front of the first entry, counted in the offsets
};

RawZip buildRawZip(const std::vector<RawZipEntry>& entries, const RawZipOptions& options = {});

// Little-endian writes over built bytes.
void put16(std::string& bytes, std::size_t at, std::uint16_t value);
void put32(std::string& bytes, std::size_t at, std::uint32_t value);
void put64(std::string& bytes, std::size_t at, std::uint64_t value);

}  // namespace corvane::testing
