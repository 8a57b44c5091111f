/*
 * Checks how a bundle is derived from an executable's path by text alone, and how the executable
 * of a process is read from its process number.
 */
#include "platform/apps/process_bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

namespace corvane::platform {
namespace {

TEST(EnclosingBundle, IsTheNearestAppFolderAboveTheExecutable) {
  struct Case {
    const char* executable;
    std::optional<std::filesystem::path> bundle;
  };
  // The nearest folder wins, so the inner helper belongs to Inner.app and not to Outer.app. A
  // folder named just ".app" does not count, and the suffix is matched with its case.
  const Case cases[] = {
      {"/Applications/Corvane.app/Contents/MacOS/Corvane", "/Applications/Corvane.app"},
      {"/A/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/inner",
       "/A/Outer.app/Contents/Helpers/Inner.app"},
      {"/opt/x.app/x", "/opt/x.app"},
      {"/usr/bin/true", std::nullopt},
      {"/tmp/.app/Contents/MacOS/hidden", std::nullopt},
      {"/tmp/Corvane.app", std::nullopt},  // the executable itself is not its own bundle
      {"/tmp/Corvane.APP/Contents/MacOS/x", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(enclosingBundle(test.executable), test.bundle) << test.executable;
  }
}

TEST(ProcessExecutable, ReadsTheRunningProgramAndNothingForNoProcess) {
  const auto own = processExecutable(::getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, std::filesystem::read_symlink("/proc/self/exe"));
  // Numbers that name no single process give an empty result instead of an exception.
  EXPECT_EQ(processExecutable(0), std::nullopt);
  EXPECT_EQ(processExecutable(-1), std::nullopt);
}

}  // namespace
}  // namespace corvane::platform
