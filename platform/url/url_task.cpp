/*
 * Turns task calls into commands posted to the session's worker by task identifier, and reads
 * results from the shared core; once the worker is gone, resume() starts nothing.
 */
#include "platform/url/url_task.h"

#include "platform/url/session_worker.h"
#include "platform/url/task_core.h"

namespace corvane::platform {

UrlTask::UrlTask(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}

UrlTask::~UrlTask() = default;

std::uint64_t UrlTask::taskIdentifier() const {
  return core_->identifier;
}

void UrlTask::resume() {
  if (auto worker = core_->worker.lock()) {
    worker->post({detail::SessionWorker::Command::Type::start, core_->identifier, nullptr});
  }
}

void UrlTask::cancel() {
  // Set before the command is posted, so the request stays on record even when no worker is left
  // to take the command.
  core_->cancelRequested.store(true);
  if (auto worker = core_->worker.lock()) {
    worker->post({detail::SessionWorker::Command::Type::cancel, core_->identifier, nullptr});
  }
}

std::optional<UrlResponse> UrlTask::response() const {
  return core_->response();
}

std::shared_ptr<DownloadDigest> DownloadTask::landedDigest() const {
  return core()->landedDigest();
}

}  // namespace corvane::platform
