/*
 * Runs real system tools through platform::runTool and checks what comes back: the tool's output,
 * or an exception that tells a launch failure, a failed tool, a passed time limit and a
 * cancellation apart. Short cases go through shell() and expectToolError(), while runs that need a
 * time limit, an environment or a stop token fill a ToolRun. Some tests change state of the whole
 * process, such as environment variables, descriptor 0 or the SIGTERM action, and undo it after
 * the run because the tests that follow share it.
 */
#include "platform/process/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <stop_token>
#include <thread>

#include "foundation/errors.h"
#include "platform/files/unique_fd.h"
#include "platform/process/tool_error.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

// The script is a single argument after -c, so quoting, pipes and redirections are the shell's
// work. A script that ends with a status other than 0 throws ToolError instead of returning.
std::string shell(const std::string& script, bool captureOutput = true) {
  return platform::runTool("/bin/sh", {"-c", script}, captureOutput);
}

// The runner's own error for a tool that ran and did not succeed: how it ended, and the value.
void expectToolError(const std::function<void()>& run, platform::ToolError::Ending ending,
                     int value, const char* what) {
  // Only ToolError is caught, so a LaunchError passes through and fails the calling test as an
  // unexpected exception.
  try {
    run();
    ADD_FAILURE() << what << ": no failure";
  } catch (const platform::ToolError& error) {
    EXPECT_EQ(error.ending(), ending) << what;
    EXPECT_EQ(error.value(), value) << what;
    // Fixed to the shell's path, so the run given here has to go through shell().
    EXPECT_EQ(error.tool(), "/bin/sh") << what;
    EXPECT_EQ(error.domain(), platform::toolDomain) << what;
  }
}

TEST(ProcessRunner, ReturnsStandardOutputOnlyWhenCaptured) {
  // No shell stands in between: "$HOME *" comes back unexpanded, and the argument with a space
  // fills a single %s.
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
  // yes has no end of its own and stops once head has closed the pipe. The pipeline's status is
  // that of head, its last command, so the run still counts as a success.
  const std::string output =
      shell("/usr/bin/yes 0123456789abcde | /usr/bin/head -c " + std::to_string(size));
  // Has to stop the test on a short output, because compare() below throws for an offset past the
  // end.
  ASSERT_EQ(output.size(), size);
  // One line is 15 characters and a newline, 16 bytes, so 8388608 bytes are exactly 524288 whole
  // lines with no partial one at the end.
  for (std::size_t offset = 0; offset < size; offset += 16) {
    if (output.compare(offset, 16, "0123456789abcde\n") != 0) {
      FAIL() << "unexpected bytes at offset " << offset;
    }
  }
}

TEST(ProcessRunner, NonZeroStatusOrSignalFails) {
  using Ending = platform::ToolError::Ending;
  expectToolError([] { shell("echo partial output; exit 1"); }, Ending::exited, 1, "exit 1");
  // 255 is the highest status a process can report, so this covers the top of the range.
  expectToolError([] { shell("exit 255", false); }, Ending::exited, 255,
                  "exit 255 without capture");
  // $$ is the shell's own process id, so the signal ends the very process the runner started. Had
  // a child of the shell been killed, the shell would report it as an ordinary exit status.
  expectToolError([] { shell("echo partial; kill -KILL $$"); }, Ending::signalled, SIGKILL,
                  "killed");
  expectToolError([] { shell("kill -TERM $$", false); }, Ending::signalled, SIGTERM,
                  "terminated without capture");
}

TEST(ProcessRunner, LaunchFailuresKeepTheirErrno) {
  TemporaryDirectory directory;
  writeFile(directory / "not-executable", "#!/bin/sh\necho hi\n");
  ::chmod((directory / "not-executable").c_str(), 0644);
  // Has its execute bit but neither a known binary header nor a #! line, so execve refuses it with
  // ENOEXEC. execvp would hand such a file to sh, and the case would then not end in a launch
  // error.
  writeFile(directory / "no-format", "neither a binary nor a script\n");
  ::chmod((directory / "no-format").c_str(), 0755);
  struct Case {
    const char* name;
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    int errorNumber;
  };
  // The two EINVAL rows are not answers of execve to these inputs: a relative path may well exist,
  // and a C string would just end at the NUL, turning "a\0b" into "a".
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
    // The launch error has to be the same whether or not output is captured.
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
  // Compares the whole listing, so the variable set above, or any other inherited one, would show
  // up as an extra line.
  EXPECT_EQ(platform::runTool("/usr/bin/env", {}, true), "LC_ALL=C\n");
  ::unsetenv("CORVANE_TEST_VARIABLE");
}

TEST(ProcessRunner, AnExplicitEnvironmentIsAllTheToolSees) {
  ASSERT_EQ(::setenv("CORVANE_TEST_VARIABLE", "leaked", 1), 0);
  platform::ToolRun run;
  run.captureOutput = true;
  // The list replaces the default rather than adding to it: LC_ALL=C is missing from the expected
  // listing.
  run.environment = std::vector<std::string>{"HOME=/nowhere", "XDG_CURRENT_DESKTOP=GNOME"};
  EXPECT_EQ(platform::runTool("/usr/bin/env", {}, run),
            "HOME=/nowhere\nXDG_CURRENT_DESKTOP=GNOME\n");
  // An empty list is a setting of its own and not the same as leaving the environment unset, which
  // gives the tool LC_ALL=C.
  run.environment = std::vector<std::string>{};
  EXPECT_EQ(platform::runTool("/usr/bin/env", {}, run), "");
  // The explicit length 5 keeps the NUL inside the entry. Passed on as a C string it would
  // silently become A=b.
  run.environment = std::vector<std::string>{std::string("A=b\0c", 5)};
  try {
    platform::runTool("/usr/bin/env", {}, run);
    ADD_FAILURE() << "an entry with a NUL byte was passed on";
  } catch (const LaunchError& error) {
    EXPECT_EQ(error.errorNumber(), EINVAL);
  }
  ::unsetenv("CORVANE_TEST_VARIABLE");
}

TEST(ProcessRunner, ArgumentsArePassedUnchangedAndInOrder) {
  // After -c and the script, the next argument becomes $0 and is not part of "$@". That is why
  // "sh" is absent from the expected output, which begins with the star.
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
  // Standard output and standard error are our two pipes (the listing's own descriptor of the
  // folder it reads is the only other one).
  EXPECT_NE(listing.find(" 1 -> pipe:"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" 2 -> pipe:"), std::string::npos) << listing;
  // ls -l prints the target of each link, so an inherited copy of the leaky descriptor would show
  // the marker's path here. The descriptor stays open in this process during the run.
  EXPECT_EQ(listing.find(marker.string()), std::string::npos) << listing;
}

TEST(ProcessRunner, StandardInputIsOurs) {
  TemporaryDirectory directory;
  writeFile(directory / "input", "from our standard input");
  const platform::UniqueFd input(::open((directory / "input").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(input);
  // The 3 asks for the lowest free number from 3 up, which keeps the saved copy clear of the
  // standard descriptors.
  const platform::UniqueFd saved(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(saved);
  // dup2 does not copy the close-on-exec flag, so descriptor 0 survives into the tool although
  // input itself does not.
  ASSERT_EQ(::dup2(input.get(), STDIN_FILENO), STDIN_FILENO);
  std::string output;
  try {
    output = platform::runTool("/bin/cat", {}, true);
  } catch (...) {
    ::dup2(saved.get(), STDIN_FILENO);
    // Standard input is back in place before the exception travels on, so later tests do not read
    // from this test's file.
    throw;
  }
  ::dup2(saved.get(), STDIN_FILENO);
  EXPECT_EQ(output, "from our standard input");
}

TEST(ProcessRunner, InvalidUtf8BecomesReplacementCharacters) {
  // printf turns the octal escapes into raw bytes. The lone FF gives one replacement character, C0
  // 80 gives two, and E2 82, the start of a three-byte character cut short, gives one for both
  // bytes.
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
  // An ignored signal stays ignored across exec, whereas a handler is reset. Unless the runner
  // restores the default, kill has no effect, the script reaches exit 0 and terminated stays
  // false.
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

// What a failed run's error says of the tool's two streams.
struct TailCase {
  const char* name;
  std::string script;
  bool captureOutput;
  std::string standardErrorTail;
  std::string standardOutputTail;
  std::string described;  // the one-line description ends with this
};

TEST(ProcessRunner, AFailedToolsErrorKeepsTheEndOfBothStreamsOnOneLine) {
  // Longer than the 4096 bytes kept. In the last case standard error receives 1 + 10000 + 4 bytes,
  // of which 4092 times 'e' and "end\n" remain, and the leading X is dropped.
  const std::string many(10000, 'e');
  // The tails keep the raw bytes with their line breaks, while the description joins runs of white
  // space into one space and drops it at the end. Standard output has a tail even when it is not
  // captured.
  const TailCase cases[] = {
      {"diagnosis on standard error", "echo 'zipinfo:  cannot find zipfile directory' >&2; exit 9",
       false, "zipinfo:  cannot find zipfile directory\n", "",
       "/bin/sh exited with status 9; standard error: zipinfo: cannot find zipfile directory"},
      {"diagnosis on standard output, captured",
       "printf 'End-of-central-directory signature not found.\\n  (please check)\\n'; exit 9", true,
       "", "End-of-central-directory signature not found.\n  (please check)\n",
       "/bin/sh exited with status 9; standard output: End-of-central-directory signature not "
       "found. (please check)"},
      {"diagnosis on standard output, not captured", "echo 'filename too long'; exit 2", false, "",
       "filename too long\n", "/bin/sh exited with status 2; standard output: filename too long"},
      {"both", "echo out; echo err >&2; exit 1", false, "err\n", "out\n",
       "/bin/sh exited with status 1; standard output: out; standard error: err"},
      {"silent", "exit 4", true, "", "", "/bin/sh exited with status 4"},
      {"only the last 4 KiB",
       "printf '%s' " + many + "; printf 'X' >&2; printf '%s' " + many +
           " >&2; echo end >&2; exit 1",
       false, std::string(4092, 'e') + "end\n", std::string(4096, 'e'), "eeend"},
  };
  for (const auto& row : cases) {
    try {
      platform::runTool("/bin/sh", {"-c", row.script}, row.captureOutput);
      ADD_FAILURE() << row.name << ": no failure";
    } catch (const platform::ToolError& error) {
      EXPECT_EQ(error.standardErrorTail(), row.standardErrorTail) << row.name;
      EXPECT_EQ(error.standardOutputTail(), row.standardOutputTail) << row.name;
      const std::string what = error.what();
      EXPECT_EQ(what.find('\n'), std::string::npos) << row.name << ": " << what;
      // Guards the subtraction below, which would wrap around for a message shorter than the
      // expected ending.
      ASSERT_GE(what.size(), row.described.size()) << row.name << ": " << what;
      EXPECT_EQ(what.substr(what.size() - row.described.size()), row.described)
          << row.name << ": " << what;
    }
  }
}

TEST(ProcessRunner, LargeOutputOnBothStreamsNeverStalls) {
  // Each stream alone far more than a pipe holds, written in turns: the tool finishes only if
  // both are read while it runs.
  const std::string script =
      "i=0; while [ $i -lt 64 ]; do /usr/bin/head -c 65536 /dev/zero; "
      "/usr/bin/head -c 65536 /dev/zero >&2; i=$((i+1)); done";
  // 64 rounds of 65536 bytes make 4194304 on standard output, and as many go to standard error
  // without reaching the result.
  EXPECT_EQ(shell(script).size(), 64u * 65536u);
  try {
    shell(script + "; exit 3", false);
    ADD_FAILURE() << "no failure";
  } catch (const platform::ToolError& error) {
    EXPECT_EQ(error.value(), 3);
    // The output is all NUL bytes, so a tail handled as a C string would come out empty.
    EXPECT_EQ(error.standardErrorTail(), std::string(4096, '\0'));
    EXPECT_EQ(error.standardOutputTail(), std::string(4096, '\0'));
  }
}

// The state letter of a process in /proc, or nothing once it is gone.
std::string processState(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  // Fails both when the file cannot be opened and when the process vanishes before it is read.
  if (!std::getline(stat, line)) {
    return "";
  }
  // The program name stands in parentheses and may itself contain spaces or a ')', so the last one
  // is searched. In "12 (a) b) S 1" the state is two characters after it: S.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

TEST(ProcessRunner, AToolPastItsLimitIsStoppedWithItsChildrenAndSaysSo) {
  struct Case {
    const char* name;
    std::string script;
  };
  // The script prints the id of its background child on standard output, and wait keeps the shell
  // alive until the limit passes.
  const Case cases[] = {
      {"ends on SIGTERM", "echo started >&2; /bin/sleep 300 & echo $!; wait"},
      // Needs SIGKILL: the shell ignores SIGTERM, and its child inherits that.
      {"ignores SIGTERM", "trap '' TERM; echo started >&2; /bin/sleep 300 & echo $!; wait"},
  };
  for (const auto& row : cases) {
    platform::ToolRun run;
    run.timeLimit = std::chrono::seconds(1);
    try {
      platform::runTool("/bin/sh", {"-c", row.script}, run);
      ADD_FAILURE() << row.name << ": no failure";
    } catch (const platform::ToolError& error) {
      EXPECT_EQ(error.ending(), platform::ToolError::Ending::timedOut) << row.name;
      // For a timeout the value is the limit in seconds, not a status or signal.
      EXPECT_EQ(error.value(), 1) << row.name;
      EXPECT_NE(std::string(error.what()).find("ran past its limit of 1 s and was stopped"),
                std::string::npos)
          << row.name << ": " << error.what();
      EXPECT_EQ(error.standardErrorTail(), "started\n") << row.name;
      // The tool's own child went with it: gone, or a zombie waiting for its new parent.
      std::string child = error.standardOutputTail();
      ASSERT_FALSE(child.empty()) << row.name;
      // Removes the newline from echo, as the id becomes part of a path under /proc. The check
      // above matters because pop_back needs a non-empty string.
      child.pop_back();
      // The child's end is not synchronous with the exception, so it gets up to 500 waits of 10
      // ms, about 5 seconds.
      for (int tries = 0; tries < 500 && processState(child) != "" && processState(child) != "Z";
           ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const std::string state = processState(child);
      EXPECT_TRUE(state.empty() || state == "Z") << row.name << ": " << state;
    }
  }
}

TEST(ProcessRunner, CancellationStopsARunningToolAtOnce) {
  TemporaryDirectory directory;
  const auto started = directory / "started";
  for (const bool ignoresTerm : {false, true}) {
    // Without this, the second round would find the first round's file and cancel before its
    // script had set the trap.
    std::filesystem::remove(started);
    std::stop_source stop;
    // Waits for the file the script creates after its trap, so the stop request meets a tool
    // already running with SIGTERM handled as the round wants. The jthread joins at the end of
    // each round, before stop is destroyed.
    std::jthread canceller([&] {
      while (!std::filesystem::exists(started)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      stop.request_stop();
    });
    platform::ToolRun run;
    run.cancellation = stop.get_token();
    const std::string script = std::string(ignoresTerm ? "trap '' TERM; " : "") + "echo > " +
                               started.string() + "; while :; do /bin/sleep 1; done";
    EXPECT_THROW(platform::runTool("/bin/sh", {"-c", script}, run), CancellationError)
        << "ignores SIGTERM: " << ignoresTerm;
  }
  // Already cancelled: the tool is stopped as soon as it has started.
  std::stop_source stopped;
  stopped.request_stop();
  platform::ToolRun run;
  run.cancellation = stopped.get_token();
  // Left alone, sleep would end with status 0 after 300 seconds and nothing would be thrown, so an
  // overlooked request fails the test.
  EXPECT_THROW(platform::runTool("/bin/sleep", {"300"}, run), CancellationError);
}

TEST(ProcessRunner, AToolWithinItsLimitIsNotDisturbed) {
  platform::ToolRun run;
  run.captureOutput = true;
  run.timeLimit = std::chrono::seconds(60);
  std::stop_source unused;
  // The token belongs to a live source that is never asked to stop, so the run has both a limit
  // and a possible cancellation, and neither takes effect.
  run.cancellation = unused.get_token();
  EXPECT_EQ(platform::runTool("/bin/sh", {"-c", "echo done; echo noise >&2"}, run), "done\n");
}

}  // namespace
}  // namespace corvane
