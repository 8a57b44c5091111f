/*
 * Checks which processors an executable is said to support, first on header bytes made in memory
 * and then on bundles on disk. The header tests pass bytes and a file size to the parser and
 * expect a list of processor codes, or no list when the format is unknown, cut short or
 * inconsistent. The bundle tests go through Bundle::open and executableArchitectures, so they also
 * cover how the file is found and opened. A refusal is an empty optional throughout, never an
 * empty list.
 */
#include "platform/executable/executable_architectures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/executable/executable_header.h"
#include "tests/support/signing/executables.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

using testing::elfExecutable;
using testing::machOFat;
using testing::machOThin;
using List = std::optional<std::vector<std::int32_t>>;

// Passes the full length as the file size, so the header and the file are the same bytes here.
// Cases where the two differ call architecturesOfHeader directly.
List architecturesOf(const std::string& bytes) {
  return architecturesOfHeader(std::as_bytes(std::span(bytes.data(), bytes.size())), bytes.size());
}

// Takes a valid fat file with one slice and overwrites only its slice count. The count sits in
// bytes 4 to 7, after the magic, with the highest byte first: 0x01020304 would be stored as 01 02
// 03 04. The table behind it still describes one slice.
std::string fatWithCount(std::uint32_t count) {
  std::string bytes = machOFat({cpuTypeArm64});
  bytes[4] = static_cast<char>(count >> 24);
  bytes[5] = static_cast<char>(count >> 16);
  bytes[6] = static_cast<char>(count >> 8);
  bytes[7] = static_cast<char>(count);
  return bytes;
}

struct HeaderCase {
  const char* name;
  std::string bytes;
  List expected;
};

// The ELF rows show that class and machine are judged together: the x86-64 machine gives a code in
// a 64-bit file and none in a 32-bit one. The Mach-O and fat rows return the stored codes in file
// order, even one without a named constant here, such as 18.
TEST(ExecutableHeader, NamesTheProcessorsOfEachFormat) {
  const std::vector<std::int32_t> both = {cpuTypeArm64, cpuTypeX86_64};
  // The cut lengths fall inside the headers: a 64-bit ELF header has 64 bytes and is cut to 40, a
  // 64-bit Mach-O header has 32 and is cut to 20. The fat table needs 8 + 2 * 20 = 48 bytes, so 30
  // ends just inside the second entry. The Java row gives its length of 8 explicitly because the
  // literal holds zero bytes, and its last four bytes read as a count of 0x41 = 65.
  const HeaderCase cases[] = {
      {"ELF x86-64", elfExecutable(testing::elfMachineX86_64), List{{cpuTypeX86_64}}},
      {"ELF AArch64", elfExecutable(testing::elfMachineAarch64), List{{cpuTypeArm64}}},
      {"ELF AArch64 big-endian", elfExecutable(testing::elfMachineAarch64, true, true),
       List{{cpuTypeArm64}}},
      {"ELF i386", elfExecutable(3, false), List{{cpuTypeX86}}},
      {"ELF 32-bit Arm", elfExecutable(40, false), List{{cpuTypeArm}}},
      {"ELF RISC-V has no code", elfExecutable(243), std::nullopt},
      {"ELF x32 (32-bit class, x86-64 machine)", elfExecutable(testing::elfMachineX86_64, false),
       std::nullopt},
      {"Mach-O 64 little-endian arm64", machOThin(cpuTypeArm64), List{{cpuTypeArm64}}},
      {"Mach-O 64 little-endian x86-64", machOThin(cpuTypeX86_64), List{{cpuTypeX86_64}}},
      {"Mach-O 64 big-endian", machOThin(cpuTypeArm64, true, true), List{{cpuTypeArm64}}},
      {"Mach-O 32 little-endian", machOThin(cpuTypeX86, false), List{{cpuTypeX86}}},
      {"Mach-O 32 big-endian", machOThin(18, false, true), List{{18}}},
      {"fat, both processors", machOFat(both), List{both}},
      {"fat 64, both processors", machOFat(both, true), List{both}},
      {"fat, one slice", machOFat({cpuTypeX86_64}), List{{cpuTypeX86_64}}},
      {"empty", "", std::nullopt},
      {"text", "#!/bin/sh\necho hello\n", std::nullopt},
      {"truncated ELF", elfExecutable(testing::elfMachineX86_64).substr(0, 40), std::nullopt},
      {"truncated Mach-O", machOThin(cpuTypeArm64).substr(0, 20), std::nullopt},
      {"truncated fat table", machOFat(both).substr(0, 30), std::nullopt},
      {"fat with no slices", fatWithCount(0), std::nullopt},
      {"fat with an absurd slice count", fatWithCount(0xffffffff), std::nullopt},
      {"fat with more slices than the bound", fatWithCount(maximumFatSlices + 1), std::nullopt},
      // A Java class file shares the fat magic; its version numbers read as a huge count.
      {"Java class file", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x41", 8) + std::string(64, 'j'),
       std::nullopt},
      {"ELF with a bad version",
       [] {
         auto bytes = elfExecutable(testing::elfMachineX86_64);
         // Byte 6 of an ELF file is the version of its identification, and 1 is the one valid
         // value. The rest of the header stays good, so this byte alone must cause the refusal.
         bytes[6] = 2;
         return bytes;
       }(),
       std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(architecturesOf(test.bytes), test.expected) << test.name;
  }
}

// Here the header stays whole and just the stated file size shrinks, which is how a cut file looks
// when its first bytes are read separately from its size.
TEST(ExecutableHeader, RefusesFatSlicesOutsideTheFile) {
  const std::string whole = machOFat({cpuTypeArm64, cpuTypeX86_64});
  const auto header = std::as_bytes(std::span(whole.data(), whole.size()));
  EXPECT_TRUE(architecturesOfHeader(header, whole.size()));
  // The same header on a cut file: the second slice would end past the end.
  EXPECT_EQ(architecturesOfHeader(header, whole.size() - 1), std::nullopt);
  // The table itself takes 48 bytes and would fit in 100, so the refusal has to come from where
  // the slices lie.
  EXPECT_EQ(architecturesOfHeader(header, 100), std::nullopt);
}

TEST(ExecutableArchitectures, ReadsTheBundlesExecutable) {
  testing::TemporaryDirectory folder;
  testing::makeBundle(folder / "Real.app");
  const auto real = Bundle::open(folder / "Real.app");
  ASSERT_TRUE(real);
#if defined(__x86_64__)
  EXPECT_EQ(executableArchitectures(*real), List{{cpuTypeX86_64}});
#elif defined(__aarch64__)
  EXPECT_EQ(executableArchitectures(*real), List{{cpuTypeArm64}});
#endif

  // The callback changes the description of the bundle before it is written. The true asks for the
  // 64-bit form of the fat table.
  testing::makeBundle(folder / "Fat.app", [](auto& bundle) {
    bundle.executable = machOFat({cpuTypeArm64, cpuTypeX86_64}, true);
  });
  EXPECT_EQ(executableArchitectures(*Bundle::open(folder / "Fat.app")),
            List({cpuTypeArm64, cpuTypeX86_64}));
}

// Each bundle spoils one thing about its executable. All of them must still open as bundles, so
// the missing list comes from executableArchitectures and not from a failed open.
TEST(ExecutableArchitectures, GivesNoListForWhatIsNotAPlainExecutable) {
  testing::TemporaryDirectory folder;
  testing::makeBundle(folder / "NoName.app",
                      [](auto& bundle) { bundle.executableName = std::nullopt; });
  testing::makeBundle(folder / "Missing.app",
                      [](auto& bundle) { bundle.executableName = "Missing"; });
  // Removed after the bundle was made, so the bundle still names a file that is no longer there.
  std::filesystem::remove(folder / "Missing.app/Contents/MacOS/Missing");
  // A link to a real executable is not followed, inside the bundle or out of it.
  testing::makeBundle(folder / "Linked.app");
  std::filesystem::rename(folder / "Linked.app/Contents/MacOS/Corvane",
                          folder / "Linked.app/Contents/MacOS/Real");
  // The relative target is resolved from the link's own folder, so it reaches the real executable
  // just renamed. Following the link would yield a list and fail the test.
  std::filesystem::create_symlink("Real", folder / "Linked.app/Contents/MacOS/Corvane");
  testing::makeBundle(folder / "Target.app");
  testing::makeBundle(folder / "LinkedFolder.app");
  std::filesystem::remove_all(folder / "LinkedFolder.app/Contents/MacOS");
  // Here the executable is a regular file and the folder above it is the link, so refusing a link
  // in the last component alone would not be enough.
  std::filesystem::create_directory_symlink(folder / "Target.app/Contents/MacOS",
                                            folder / "LinkedFolder.app/Contents/MacOS");
  // A FIFO must be refused without blocking on its open.
  testing::makeBundle(folder / "Fifo.app", [](auto& bundle) { bundle.executableName = "Corvane"; });
  std::filesystem::remove(folder / "Fifo.app/Contents/MacOS/Corvane");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A wrong open
  // would show as a hang rather than a failed check.
  ASSERT_EQ(::mkfifo((folder / "Fifo.app/Contents/MacOS/Corvane").c_str(), 0644), 0);
  testing::makeBundle(folder / "Folder.app",
                      [](auto& bundle) { bundle.executableName = "Corvane"; });
  std::filesystem::remove(folder / "Folder.app/Contents/MacOS/Corvane");
  std::filesystem::create_directory(folder / "Folder.app/Contents/MacOS/Corvane");
  testing::makeBundle(folder / "Script.app",
                      [](auto& bundle) { bundle.executable = "#!/bin/sh\n"; });

  // The script is a plain file that opens and reads well. It gets no list because its first bytes
  // match no known format.
  for (const char* name : {"NoName.app", "Missing.app", "Linked.app", "LinkedFolder.app",
                           "Fifo.app", "Folder.app", "Script.app"}) {
    const auto bundle = Bundle::open(folder / name);
    ASSERT_TRUE(bundle) << name;
    EXPECT_EQ(executableArchitectures(*bundle), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace corvane::platform
