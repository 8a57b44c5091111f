// libFuzzer target: the central-directory reader and the entry reader on arbitrary archives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/archive/zip_directory.h"
#include "engine/archive/zip_entry_data.h"
#include "engine/archive/zip_source.h"
#include "foundation/failure.h"

namespace {

// Every refusal is a failure with its reason.
void requireRefusal(const corvane::InstallerFailureError& error) {
  if (error.failure() != corvane::InstallerFailure::failed || error.reason().empty()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  ZipBytes source(std::string(reinterpret_cast<const char*>(data), size));
  ZipDirectory directory;
  try {
    directory = readZipDirectory(source, 10'000);
  } catch (const InstallerFailureError& error) {
    requireRefusal(error);
    return 0;
  }
  const ZipDirectoryPlace& place = directory.place;
  // What an accepted directory promises: it ends where the end records start, within the
  // archive, and every entry lies before it, alone in its extent.
  if (place.offset < 0 || place.offset + place.size != place.endRecordsOffset ||
      place.endRecordsOffset > static_cast<std::int64_t>(size) ||
      static_cast<std::int64_t>(directory.entries.size()) != place.entries) {
    __builtin_trap();
  }
  for (const ZipEntryRecord& entry : directory.entries) {
    if (entry.name.empty() || entry.localHeaderOffset < 0 ||
        entry.localHeaderOffset >= entry.extentEnd || entry.extentEnd > place.offset ||
        entry.compressedSize < 0 || entry.uncompressedSize < 0 ||
        entry.compressedSize > entry.extentEnd - entry.localHeaderOffset) {
      __builtin_trap();
    }
    for (const ZipEntryRecord& other : directory.entries) {
      if (&other != &entry && other.localHeaderOffset >= entry.localHeaderOffset &&
          other.localHeaderOffset < entry.extentEnd) {
        __builtin_trap();  // overlapping extents
      }
    }
    try {
      const std::string bytes = readZipEntryBytes(source, entry, 1 << 20);
      if (static_cast<std::int64_t>(bytes.size()) != entry.uncompressedSize) {
        __builtin_trap();  // an entry that reads is exactly its recorded size
      }
    } catch (const InstallerFailureError& error) {
      requireRefusal(error);
    }
  }
  return 0;
}
