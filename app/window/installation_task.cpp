/*
 * Holds callbacks until the attempt ends; later ones run at once.
 */
#include "app/window/installation_task.h"

namespace corvane {

void InstallationTask::whenFinished(std::function<void()> next) {
  CORVANE_CHECK_SEQUENCE(sequence_);
  if (finished_) {
    next();
    return;
  }
  waiting_.push_back(std::move(next));
}

void InstallationTask::finish() {
  CORVANE_CHECK_SEQUENCE(sequence_);
  // Set before the loop, so a callback that registers another has it run immediately.
  finished_ = true;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& next : waiting) {
    next();
  }
}

}  // namespace corvane
