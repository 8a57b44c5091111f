/*
 * Recognises Mach-O, universal Mach-O and ELF from the first bytes of a file and gives the CPU
 * types as Mach-O codes. architecturesOfHeader picks the parser by magic number, and the parsers
 * share a Reader over the same bytes. Each one checks with has that its fields are present before
 * reading them; anything short, inconsistent or unknown gives nothing.
 */
#include "platform/executable/executable_header.h"

#include <algorithm>

namespace corvane::platform {
namespace {

enum class ByteOrder { little, big };

// Reads integers of either byte order at any offset, without alignment demands. The read methods
// do no bounds check, so has must cover the range first.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  bool has(std::size_t offset, std::size_t length) const {
    // Written as a subtraction so that a huge length cannot wrap: with 64 bytes and offset 60, a
    // length of 4 fits and 5 does not.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::uint8_t u8(std::size_t offset) const { return static_cast<std::uint8_t>(bytes_[offset]); }
  std::uint16_t u16(std::size_t offset, ByteOrder order) const {
    return static_cast<std::uint16_t>(unsigned_(offset, 2, order));
  }
  std::uint32_t u32(std::size_t offset, ByteOrder order) const {
    return static_cast<std::uint32_t>(unsigned_(offset, 4, order));
  }
  std::uint64_t u64(std::size_t offset, ByteOrder order) const {
    return unsigned_(offset, 8, order);
  }

 private:
  std::uint64_t unsigned_(std::size_t offset, std::size_t length, ByteOrder order) const {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < length; ++index) {
      // Bytes are taken from the most significant down, which for little-endian means from the
      // last one back. The bytes 07 00 00 01 give 0x01000007 as little-endian and 0x07000001 as
      // big-endian.
      const std::size_t at = order == ByteOrder::big ? offset + index : offset + length - 1 - index;
      value = (value << 8) | u8(at);
    }
    return value;
  }

  std::span<const std::byte> bytes_;
};

constexpr std::uint32_t machMagic32 = 0xfeedface;
constexpr std::uint32_t machMagic64 = 0xfeedfacf;
constexpr std::uint32_t fatMagic32 = 0xcafebabe;
constexpr std::uint32_t fatMagic64 = 0xcafebabf;

// mach_header: magic, cputype, cpusubtype, filetype, ncmds, sizeofcmds, flags (+ reserved).
std::optional<std::vector<std::int32_t>> thinMachO(const Reader& reader, ByteOrder order,
                                                   bool is64) {
  // The whole header has to be there, though only the CPU type at offset 4 is used.
  if (!reader.has(0, is64 ? 32 : 28)) {
    return std::nullopt;
  }
  return std::vector<std::int32_t>{static_cast<std::int32_t>(reader.u32(4, order))};
}

// fat_header: magic, nfat_arch; then fat_arch {cputype, cpusubtype, offset, size, align} with
// 32-bit offset and size, or fat_arch_64 with 64-bit ones and a reserved word.
std::optional<std::vector<std::int32_t>> fatMachO(const Reader& reader, bool is64,
                                                  std::uint64_t fileSize) {
  // Universal headers are big-endian whatever the order of the slices inside.
  constexpr auto order = ByteOrder::big;
  if (!reader.has(0, 8)) {
    return std::nullopt;
  }
  const std::uint32_t count = reader.u32(4, order);
  // The upper limit is tested before count is multiplied, which also bounds the loop and the
  // result.
  if (count == 0 || count > maximumFatSlices) {
    return std::nullopt;
  }
  const std::size_t entryBytes = is64 ? 32 : 20;
  if (!reader.has(8, count * entryBytes)) {
    return std::nullopt;
  }
  std::vector<std::int32_t> types;
  for (std::uint32_t slice = 0; slice < count; ++slice) {
    // Entries follow the 8-byte header: in the 32-bit form the second one starts at 8 + 1 * 20 =
    // 28.
    const std::size_t entry = 8 + slice * entryBytes;
    const std::uint64_t offset = is64 ? reader.u64(entry + 8, order) : reader.u32(entry + 8, order);
    const std::uint64_t size = is64 ? reader.u64(entry + 16, order) : reader.u32(entry + 12, order);
    // A slice that starts inside the header or runs past the end means a cut or forged file.
    if (offset < 8 + count * entryBytes || offset > fileSize || size > fileSize - offset) {
      return std::nullopt;
    }
    // Types keep the order of the table, and repeated ones are not merged.
    types.push_back(static_cast<std::int32_t>(reader.u32(entry, order)));
  }
  return types;
}

// Elf32_Ehdr / Elf64_Ehdr: e_ident[16], e_type, e_machine, e_version, ...
std::optional<std::vector<std::int32_t>> elf(const Reader& reader) {
  constexpr std::size_t classAt = 4, dataAt = 5, versionAt = 6;
  if (!reader.has(0, 16)) {
    return std::nullopt;
  }
  const std::uint8_t elfClass = reader.u8(classAt);
  const std::uint8_t data = reader.u8(dataAt);
  // Class 1 is 32-bit and 2 is 64-bit; data 1 is little-endian and 2 big-endian. These single
  // bytes can be read before the byte order is known, and the later fields depend on them.
  if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2) || reader.u8(versionAt) != 1) {
    return std::nullopt;
  }
  const bool is64 = elfClass == 2;
  if (!reader.has(0, is64 ? 64 : 52)) {
    return std::nullopt;
  }
  const ByteOrder order = data == 1 ? ByteOrder::little : ByteOrder::big;
  // The version is repeated here as a 32-bit field, so this also confirms the byte order: a 1 read
  // in the wrong order would be 0x01000000.
  if (reader.u32(20, order) != 1) {  // e_version
    return std::nullopt;
  }
  constexpr std::uint16_t machine386 = 3, machineArm = 40, machineX86_64 = 62, machineAarch64 = 183;
  std::int32_t type = 0;
  switch (reader.u16(18, order)) {
    case machineX86_64:
      type = cpuTypeX86_64;
      break;
    case machineAarch64:
      type = cpuTypeArm64;
      break;
    case machine386:
      type = cpuTypeX86;
      break;
    case machineArm:
      type = cpuTypeArm;
      break;
    default:
      return std::nullopt;
  }
  // This bit marks 64-bit types in Mach-O codes. It has to agree with the ELF class, so x86-64
  // code in a 32-bit file, as the x32 ABI makes it, gives nothing.
  const bool typeIs64 = (type & 0x01000000) != 0;
  if (typeIs64 != is64) {
    return std::nullopt;
  }
  return std::vector<std::int32_t>{type};
}

}  // namespace

std::optional<std::vector<std::int32_t>> architecturesOfHeader(std::span<const std::byte> header,
                                                               std::uint64_t fileSize) {
  // Bytes past executableHeaderBytes are ignored, so a caller with a longer buffer gets the same
  // answer.
  const Reader reader(header.first(std::min(header.size(), executableHeaderBytes)));
  if (!reader.has(0, 4)) {
    return std::nullopt;
  }
  if (reader.u8(0) == 0x7f && reader.u8(1) == 'E' && reader.u8(2) == 'L' && reader.u8(3) == 'F') {
    return elf(reader);
  }
  const std::uint32_t big = reader.u32(0, ByteOrder::big);
  const std::uint32_t little = reader.u32(0, ByteOrder::little);
  // Only the big-endian reading is compared, in line with the fixed byte order of fatMachO.
  if (big == fatMagic32 || big == fatMagic64) {
    return fatMachO(reader, big == fatMagic64, fileSize);
  }
  // The order in which the magic matches is the order of the whole header: a file starting cf fa
  // ed fe reads as 0xfeedfacf in little-endian, so it is 64-bit and little-endian.
  for (const auto order : {ByteOrder::little, ByteOrder::big}) {
    const std::uint32_t magic = order == ByteOrder::little ? little : big;
    if (magic == machMagic32 || magic == machMagic64) {
      return thinMachO(reader, order, magic == machMagic64);
    }
  }
  return std::nullopt;
}

}  // namespace corvane::platform
