// Executables for fixture bundles: the real program the test build makes, and synthesised
// headers for processors and formats this machine does not build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

// The tiny C program built with the tests (an ELF executable of this machine's processor).
std::filesystem::path fixtureProgramPath();
std::string fixtureProgram();

// ELF machine numbers.
inline constexpr std::uint16_t elfMachineX86_64 = 62;
inline constexpr std::uint16_t elfMachineAarch64 = 183;

// An ELF header (64 bytes, ELFCLASS64 unless `is64` is false) followed by some padding.
std::string elfExecutable(std::uint16_t machine, bool is64 = true, bool bigEndian = false);
// A thin Mach-O header with load-command space after it.
std::string machOThin(std::int32_t cpuType, bool is64 = true, bool bigEndian = false);
// A fat file (32-bit or 64-bit fat header) holding a thin 64-bit slice per CPU type.
std::string machOFat(const std::vector<std::int32_t>& cpuTypes, bool fat64 = false);

}  // namespace corvane::testing
