// The runner's rule for a failed step: only a step that proves the working area discards it, and
// a cancellation never does.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "engine/attempt/attempt.h"
#include "engine/install_step.h"
#include "engine/working_area/working_area.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "tests/support/engine/test_environment.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// These four bodies are the ways a step can end: normally, with an installer failure, with a
// platform error, or with a cancellation. None touches the attempt, so whatever happens to the
// working area is the runner's doing.
void succeeds(Attempt&) {}
void refuses(Attempt&) {
  throwFailure(InstallerFailure::failed, "the step refused");
}
void meetsAFileSystemError(Attempt&) {
  throw FileSystemError(ENOENT, false, "open", "/nowhere");
}
void isCancelled(Attempt&) {
  throw CancellationError();
}

TEST(InstallStep, OnlyAFailedStepThatProvesTheWorkingAreaDiscardsIt) {
  // kept is false in just two rows: those where the step is marked discardWorkingArea and fails
  // with something other than a cancellation.
  struct Case {
    const char* name;
    void (*run)(Attempt&);
    OnFailure onFailure;
    bool throws;
    bool kept;
  };
  const Case cases[] = {
      {"success, keeping", succeeds, OnFailure::keepWorkingArea, false, true},
      {"success, discarding on failure", succeeds, OnFailure::discardWorkingArea, false, true},
      {"refusal, keeping", refuses, OnFailure::keepWorkingArea, true, true},
      {"refusal, discarding", refuses, OnFailure::discardWorkingArea, true, false},
      {"platform error, keeping", meetsAFileSystemError, OnFailure::keepWorkingArea, true, true},
      {"platform error, discarding", meetsAFileSystemError, OnFailure::discardWorkingArea, true,
       false},
      {"cancellation, keeping", isCancelled, OnFailure::keepWorkingArea, true, true},
      {"cancellation, discarding", isCancelled, OnFailure::discardWorkingArea, true, true},
  };
  for (const Case& row : cases) {
    // Each row gets its own root, environment and working area, so a discarded folder cannot
    // influence the next row.
    testing::TemporaryDirectory root;
    PlainMainLoop mainLoop;
    const InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
    const Url origin = testing::productionOrigin(environment);
    const ProgressCallback progress = [](const InstallerProgress&) {};
    WorkingArea area;
    // The path is held here because the area gives up its folder when it discards it, and the disk
    // must still be checked afterwards.
    const fs::path folder = area.prepareFolder(root.path());
    Attempt attempt(origin, environment, area, progress, {});

    const InstallStep step{row.name, row.run, row.onFailure};
    bool threw = false;
    try {
      runInstallStep(step, attempt);
    } catch (...) {
      // The rows throw three different types and only the fact of throwing counts here; the next
      // test looks at the error itself.
      threw = true;
    }
    EXPECT_EQ(threw, row.throws) << row.name;
    // The area's own record and the folder on disk must agree: both still there or both gone.
    EXPECT_EQ(area.folder().has_value(), row.kept) << row.name;
    EXPECT_EQ(fs::exists(folder), row.kept) << row.name;
  }
}

TEST(InstallStep, TheErrorLeavesTheRunnerUnchanged) {
  testing::TemporaryDirectory root;
  PlainMainLoop mainLoop;
  const InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
  const Url origin = testing::productionOrigin(environment);
  const ProgressCallback progress = [](const InstallerProgress&) {};
  // No folder is prepared in this area, so the runner is told to discard while there is none. The
  // step's failure and reason must come out all the same.
  WorkingArea area;
  Attempt attempt(origin, environment, area, progress, {});
  try {
    runInstallStep({"refuses", refuses, OnFailure::discardWorkingArea}, attempt);
    ADD_FAILURE() << "no failure";
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.failure(), InstallerFailure::failed);
    EXPECT_EQ(error.reason(), "the step refused");
  }
}

}  // namespace
}  // namespace corvane
