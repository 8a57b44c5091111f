// A step of an installation attempt as the runner sees it: its name, its work over the attempt,
// and what its failure does to the working area. The runner applies that rule, so that no step
// writes its own handler for it.
#pragma once

#include <span>
#include <string_view>

namespace corvane {

struct Attempt;

// What a failed step does to the working area that one attempt leaves for the next.
enum class OnFailure {
  // The failure says nothing against what the working area holds: Retry continues from it.
  keepWorkingArea,
  // The step proves what the working area holds: a failure other than a cancellation (which
  // proved nothing) discards it, so that the next attempt fetches the release again.
  discardWorkingArea,
};

// What a step works on: the whole archive's steps are passed over once an update by range has
// staged the app without it.
enum class Needs {
  nothing,
  wholeArchive,
};

struct InstallStep {
  std::string_view name;
  void (*run)(Attempt& attempt);
  OnFailure onFailure;
  Needs needs = Needs::nothing;
};

// The steps of one attempt, in their order (engine/pipeline.cpp).
std::span<const InstallStep> installSteps();

// Runs `step` over `attempt` (unless the app is staged and the step needs the whole archive),
// and applies its failure rule before the error leaves unchanged.
void runInstallStep(const InstallStep& step, Attempt& attempt);

}  // namespace corvane
