// The processor types an executable's header names: Mach-O thin and fat files, and ELF files,
// reported as the Mach-O CPU type codes the platform's bundle reader gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::platform {

// Mach-O CPU type codes (the 64-bit ones carry the 0x01000000 ABI flag).
inline constexpr std::int32_t cpuTypeX86 = 7;
inline constexpr std::int32_t cpuTypeArm = 12;
inline constexpr std::int32_t cpuTypeX86_64 = 0x01000007;
inline constexpr std::int32_t cpuTypeArm64 = 0x0100000C;

// A fat file lists at most this many slices; real ones hold a handful, and a Java class file (same
// magic number) always reads as far more.
inline constexpr std::uint32_t maximumFatSlices = 32;
// Enough of the file to hold any header this reader accepts (a 64-bit fat header with the most
// slices).
inline constexpr std::size_t executableHeaderBytes = 8 + 32 * maximumFatSlices;

// The CPU types of the executable whose first bytes are `header` (at most executableHeaderBytes of
// them are looked at) and whose whole size is `fileSize`, in the order the file lists them.
// Nothing when the header is truncated, unknown or inconsistent:
// - Mach-O thin, 32- or 64-bit, either byte order: the one CPU type of the header.
// - Mach-O fat, 32- or 64-bit (always big-endian): each slice's CPU type; 1 to
//   maximumFatSlices slices, each lying inside the file.
// - ELF, 32- or 64-bit, either byte order: the machines that have a Mach-O CPU type, with the word
//   size that type implies: x86-64 and AArch64 (64-bit), i386 and 32-bit Arm (32-bit). Any other
//   machine, or a class that does not fit the machine (x32, ILP32), gives nothing, since the
//   platform has no code for it.
std::optional<std::vector<std::int32_t>> architecturesOfHeader(std::span<const std::byte> header,
                                                               std::uint64_t fileSize);

}  // namespace corvane::platform
