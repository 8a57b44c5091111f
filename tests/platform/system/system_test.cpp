/*
 * Checks small queries about the running system: kernel version, free space, random identifiers,
 * private directories and processor architecture. Pure parsing is tested with a table, while the
 * live readers are held to what must be true on whichever machine runs them. Failures are told
 * apart by errno and by whether the error came from writing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "foundation/errors.h"
#include "platform/system/current_architecture.h"
#include "platform/system/free_space.h"
#include "platform/system/kernel_release.h"
#include "platform/system/private_directory.h"
#include "platform/system/random_uuid.h"
#include "platform/system/translation_flag.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

using testing::TemporaryDirectory;

TEST(KernelRelease, ParsesTheLeadingVersion) {
  struct Case {
    const char* release;
    std::optional<KernelRelease> expected;
  };
  // Parsing needs a digit at the start and stops at the first thing that does not continue the
  // version. Parts not given count as 0, so "6.8-rc3" is 6.8.0, and a fourth part is dropped. A
  // number too large for its field, as in "99999999999.1.0", gives no value rather than a wrapped
  // one.
  const Case cases[] = {
      {"6.1.0-18-amd64", KernelRelease{6, 1, 0}},
      {"5.10.209-1+deb11u1", KernelRelease{5, 10, 209}},
      {"6.18.44-fc-v2836", KernelRelease{6, 18, 44}},
      {"6.8-rc3", KernelRelease{6, 8, 0}},
      {"6.8", KernelRelease{6, 8, 0}},
      {"7", KernelRelease{7, 0, 0}},
      {"6.", KernelRelease{6, 0, 0}},
      {"6.1.2.3", KernelRelease{6, 1, 2}},
      {"4.19.0+", KernelRelease{4, 19, 0}},
      {"", std::nullopt},
      {"v6.1.0", std::nullopt},
      {"-6.1", std::nullopt},
      {"99999999999.1.0", std::nullopt},
  };
  for (const auto& [release, expected] : cases) {
    EXPECT_EQ(parseKernelRelease(release), expected) << release;
  }
}

TEST(KernelRelease, ReadsTheRunningKernel) {
  const auto release = readKernelRelease();
  ASSERT_TRUE(release.has_value());
  // Every kernel this can run on is newer than the first release with pidfd.
  EXPECT_GE(*release, (KernelRelease{3, 0, 0}));
}

TEST(FreeSpace, ReportsTheVolumeOrTheQueryError) {
  TemporaryDirectory directory;
  const auto available = availableBytes(directory.path());
  ASSERT_TRUE(available.has_value());
  EXPECT_GE(*available, 0);
  try {
    availableBytes(directory / "missing");
    ADD_FAILURE() << "a missing path was queried";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    // Asking for free space changes nothing on disk, so its error is not marked as a write, unlike
    // the failed creation of a directory further down.
    EXPECT_FALSE(error.fromWriting());
  }
}

TEST(RandomUuid, IsVersionFourInUpperCaseCanonicalText) {
  // Collects the results of all rounds: a repeated identifier would leave the set with fewer than
  // 100 entries.
  std::set<std::string> seen;
  for (int round = 0; round < 100; ++round) {
    const std::string uuid = randomUuid();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t index = 0; index < uuid.size(); ++index) {
      const char c = uuid[index];
      if (index == 8 || index == 13 || index == 18 || index == 23) {
        EXPECT_EQ(c, '-') << uuid;
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << uuid;
      }
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, whose
    // top two bits are fixed at 10, which leaves 8, 9, A or B.
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(PrivateDirectory, ExistingNameFailsAndKeepsWhatIsThere) {
  TemporaryDirectory parent;
  const auto made = createPrivateDirectory(parent.path(), "box");
  // Gives the directory content, so that a second creation that emptied or replaced it would be
  // noticed.
  testing::writeFile(made / "content", "kept");
  try {
    createPrivateDirectory(parent.path(), "box");
    ADD_FAILURE() << "created twice";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorNumber(), EEXIST);
    EXPECT_TRUE(error.fromWriting());
  }
  EXPECT_EQ(testing::readFile(made / "content"), "kept");
}

TEST(MacArchitecture, LiveReaderGivesAValue) {
  // Both supported builds can always decide on a running Linux kernel.
  const TranslationFlagRead read = platform::readTranslationFlag();
  ASSERT_TRUE(read.value.has_value()) << "errno " << read.errorNumber;
  EXPECT_TRUE(*read.value == 0 || *read.value == 1);
  // Both sides read the flag afresh: one through the ready-made call, the other with the reader
  // passed in by hand, and they have to agree.
  EXPECT_EQ(platform::currentArchitecture(),
            MacArchitecture::current(platform::readTranslationFlag));
}

}  // namespace
}  // namespace corvane::platform
