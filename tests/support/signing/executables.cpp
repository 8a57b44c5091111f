/*
 * Supplies executables for the signing tests: the bytes of the program built with them, and ELF,
 * thin Mach-O and fat Mach-O images assembled field by field. The builders write their multi-byte
 * numbers through put(), which takes offset, width and byte order, and machOFat() fills its slices
 * with machOThin(). The synthesised images consist of headers and zero padding, with no code to
 * run.
 */
#include "tests/support/signing/executables.h"

#include "tests/support/temporary_directory.h"

namespace corvane::testing {
namespace {

// Lengthens the string with zeros when the field ends beyond it. The value 0x0102 in two bytes
// becomes 01 02 in big-endian order and 02 01 otherwise; length may be at most 8.
void put(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t length,
         bool bigEndian) {
  if (bytes.size() < offset + length) {
    bytes.resize(offset + length, '\0');
  }
  for (std::size_t index = 0; index < length; ++index) {
    const std::size_t shift = 8 * (bigEndian ? length - 1 - index : index);
    bytes[offset + index] = static_cast<char>((value >> shift) & 0xff);
  }
}

}  // namespace

std::filesystem::path fixtureProgramPath() {
  return CORVANE_FIXTURE_PROGRAM;
}

std::string fixtureProgram() {
  return readFile(fixtureProgramPath());
}

std::string elfExecutable(std::uint16_t machine, bool is64, bool bigEndian) {
  std::string bytes(is64 ? 64 : 52, '\0');
  bytes[0] = 0x7f;
  bytes[1] = 'E';
  bytes[2] = 'L';
  bytes[3] = 'F';
  bytes[4] = is64 ? 2 : 1;
  bytes[5] = bigEndian ? 2 : 1;
  bytes[6] = 1;
  put(bytes, 16, 2, 2, bigEndian);  // ET_EXEC
  put(bytes, 18, machine, 2, bigEndian);
  put(bytes, 20, 1, 4, bigEndian);  // EV_CURRENT
  bytes.append(4096, '\0');
  return bytes;
}

std::string machOThin(std::int32_t cpuType, bool is64, bool bigEndian) {
  std::string bytes;
  put(bytes, 0, is64 ? 0xfeedfacf : 0xfeedface, 4, bigEndian);
  put(bytes, 4, static_cast<std::uint32_t>(cpuType), 4, bigEndian);
  put(bytes, 8, 3, 4, bigEndian);   // cpusubtype
  put(bytes, 12, 2, 4, bigEndian);  // MH_EXECUTE
  bytes.resize(is64 ? 32 : 28, '\0');
  bytes.append(4096, '\0');
  return bytes;
}

std::string machOFat(const std::vector<std::int32_t>& cpuTypes, bool fat64) {
  constexpr std::size_t sliceAlignment = 4096;
  std::string bytes;
  put(bytes, 0, fat64 ? 0xcafebabf : 0xcafebabe, 4, true);
  put(bytes, 4, cpuTypes.size(), 4, true);
  const std::size_t entryBytes = fat64 ? 32 : 20;
  std::vector<std::string> slices;
  for (const auto type : cpuTypes) {
    slices.push_back(machOThin(type));
  }
  std::size_t offset = sliceAlignment;
  for (std::size_t index = 0; index < cpuTypes.size(); ++index) {
    // The table follows the 8-byte header, so the second 32-bit entry starts at 8 + 20 = 28. It
    // must end before the first slice at 4096, which leaves room for 204 such entries or 127 of
    // the 64-bit kind.
    const std::size_t entry = 8 + index * entryBytes;
    put(bytes, entry, static_cast<std::uint32_t>(cpuTypes[index]), 4, true);
    put(bytes, entry + 4, 3, 4, true);
    if (fat64) {
      put(bytes, entry + 8, offset, 8, true);
      put(bytes, entry + 16, slices[index].size(), 8, true);
      // The alignment is stored as a power of two: 2^12 is 4096.
      put(bytes, entry + 24, 12, 4, true);
    } else {
      put(bytes, entry + 8, offset, 4, true);
      put(bytes, entry + 12, slices[index].size(), 4, true);
      put(bytes, entry + 16, 12, 4, true);
    }
    // A slice has 32 + 4096 = 4128 bytes, rounded up to 8192, so slices start at 4096, 12288 and
    // so on.
    offset += (slices[index].size() + sliceAlignment - 1) / sliceAlignment * sliceAlignment;
  }
  // Repeats the offsets of the first pass; both must round alike, or the table would point beside
  // the slices.
  offset = sliceAlignment;
  for (const auto& slice : slices) {
    bytes.resize(offset, '\0');
    bytes += slice;
    offset += (slice.size() + sliceAlignment - 1) / sliceAlignment * sliceAlignment;
  }
  return bytes;
}

}  // namespace corvane::testing
