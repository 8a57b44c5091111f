#include "platform/process/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "foundation/errors.h"
#include "platform/files/unique_fd.h"
#include "platform/process/tool_error.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

std::string shell(const std::string& script, bool captureOutput = true) {
  return platform::runTool("/bin/sh", {"-c", script}, captureOutput);
}

// The runner's own error for a tool that ran and did not succeed: how it ended, and the value.
void expectToolError(const std::function<void()>& run, platform::ToolError::Ending ending,
                     int value, const char* what) {
  try {
    run();
    ADD_FAILURE() << what << ": no failure";
  } catch (const platform::ToolError& error) {
    EXPECT_EQ(error.ending(), ending) << what;
    EXPECT_EQ(error.value(), value) << what;
    EXPECT_EQ(error.tool(), "/bin/sh") << what;
    EXPECT_EQ(error.domain(), platform::toolDomain) << what;
  }
}

TEST(ProcessRunner, ReturnsStandardOutputOnlyWhenCaptured) {
  EXPECT_EQ(platform::runTool("/usr/bin/printf", {"%s|%s", "two words", "$HOME *"}, true),
            "two words|$HOME *");
  EXPECT_EQ(platform::runTool("/usr/bin/printf", {"discarded"}, false), "");
  EXPECT_EQ(platform::runTool("/bin/true", {}, true), "");
  // What a tool writes to standard error is neither returned nor a failure.
  EXPECT_EQ(shell("echo complaint >&2"), "");
}

TEST(ProcessRunner, ReadsLargeOutputWhileTheToolRuns) {
  // Far more than a pipe holds: the tool can only finish if we read before waiting.
  constexpr std::size_t size = 8 * 1024 * 1024;
  const std::string output =
      shell("/usr/bin/yes 0123456789abcde | /usr/bin/head -c " + std::to_string(size));
  ASSERT_EQ(output.size(), size);
  for (std::size_t offset = 0; offset < size; offset += 16) {
    if (output.compare(offset, 16, "0123456789abcde\n") != 0) {
      FAIL() << "unexpected bytes at offset " << offset;
    }
  }
}

TEST(ProcessRunner, NonZeroStatusOrSignalFails) {
  using Ending = platform::ToolError::Ending;
  expectToolError([] { shell("echo partial output; exit 1"); }, Ending::exited, 1, "exit 1");
  expectToolError([] { shell("exit 255", false); }, Ending::exited, 255,
                  "exit 255 without capture");
  expectToolError([] { shell("echo partial; kill -KILL $$"); }, Ending::signalled, SIGKILL,
                  "killed");
  expectToolError([] { shell("kill -TERM $$", false); }, Ending::signalled, SIGTERM,
                  "terminated without capture");
}

TEST(ProcessRunner, LaunchFailuresKeepTheirErrno) {
  TemporaryDirectory directory;
  writeFile(directory / "not-executable", "#!/bin/sh\necho hi\n");
  ::chmod((directory / "not-executable").c_str(), 0644);
  writeFile(directory / "no-format", "neither a binary nor a script\n");
  ::chmod((directory / "no-format").c_str(), 0755);
  struct Case {
    const char* name;
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    int errorNumber;
  };
  const Case cases[] = {
      {"missing", directory / "missing", {}, ENOENT},
      // Refused even to root: no execute bit at all.
      {"not executable", directory / "not-executable", {}, EACCES},
      {"a directory", directory.path(), {}, EACCES},
      {"no executable format", directory / "no-format", {}, ENOEXEC},
      {"relative path", "bin/sh", {}, EINVAL},
      {"NUL in an argument", "/bin/echo", {std::string("a\0b", 3)}, EINVAL},
  };
  for (const auto& [name, executable, arguments, errorNumber] : cases) {
    for (const bool capture : {true, false}) {
      try {
        platform::runTool(executable, arguments, capture);
        ADD_FAILURE() << name << ": launched";
      } catch (const LaunchError& error) {
        EXPECT_EQ(error.errorNumber(), errorNumber) << name;
        EXPECT_EQ(error.domain(), launchDomain) << name;
      }
    }
  }
}

TEST(ProcessRunner, EnvironmentIsExactlyTheCLocale) {
  ASSERT_EQ(::setenv("CORVANE_TEST_VARIABLE", "leaked", 1), 0);
  EXPECT_EQ(platform::runTool("/usr/bin/env", {}, true), "LC_ALL=C\n");
  ::unsetenv("CORVANE_TEST_VARIABLE");
}

TEST(ProcessRunner, ArgumentsArePassedUnchangedAndInOrder) {
  const std::vector<std::string> arguments{
      "-c",    "for a in \"$@\"; do printf '[%s]' \"$a\"; done",
      "sh",    "*",
      "",      "two  spaces",
      "$PATH", "line\nbreak"};
  EXPECT_EQ(platform::runTool("/bin/sh", arguments, true),
            "[*][][two  spaces][$PATH][line\nbreak]");
}

TEST(ProcessRunner, NoInheritableDescriptorReachesTheTool) {
  TemporaryDirectory directory;
  const auto marker = directory / "open-without-cloexec";
  writeFile(marker, "x");
  // Opened the way a careless library would, without close-on-exec.
  const platform::UniqueFd leaky(::open(marker.c_str(), O_RDONLY));
  ASSERT_TRUE(leaky);
  const std::string listing = platform::runTool("/bin/ls", {"-l", "/proc/self/fd"}, true);
  EXPECT_NE(listing.find("/dev/null"), std::string::npos) << listing;  // standard error
  EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;      // standard output
  EXPECT_EQ(listing.find(marker.string()), std::string::npos) << listing;
}

TEST(ProcessRunner, StandardInputIsOurs) {
  TemporaryDirectory directory;
  writeFile(directory / "input", "from our standard input");
  const platform::UniqueFd input(::open((directory / "input").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(input);
  const platform::UniqueFd saved(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(saved);
  ASSERT_EQ(::dup2(input.get(), STDIN_FILENO), STDIN_FILENO);
  std::string output;
  try {
    output = platform::runTool("/bin/cat", {}, true);
  } catch (...) {
    ::dup2(saved.get(), STDIN_FILENO);
    throw;
  }
  ::dup2(saved.get(), STDIN_FILENO);
  EXPECT_EQ(output, "from our standard input");
}

TEST(ProcessRunner, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(platform::runTool("/usr/bin/printf", {"a\\377b\\300\\200c\\342\\202"}, true),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD"
            "c\xEF\xBF\xBD");
  EXPECT_EQ(platform::runTool("/usr/bin/printf", {"caf\\303\\251"}, true), "caf\xC3\xA9");
}

TEST(ProcessRunner, ChildStartsWithDefaultSignals) {
  // Ignored here, default in the tool: the tool's own TERM ends it.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
  bool terminated = false;
  try {
    shell("kill -TERM $$; exit 0", false);
  } catch (const platform::ToolError& error) {
    terminated =
        error.ending() == platform::ToolError::Ending::signalled && error.value() == SIGTERM;
  }
  ::sigaction(SIGTERM, &previous, nullptr);
  EXPECT_TRUE(terminated);
}

}  // namespace
}  // namespace corvane
