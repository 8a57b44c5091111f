/*
 * Makes tasks and hands them to a SessionWorker, which runs them on its own thread. Each task is a
 * handle around a TaskCore, registered with the worker by an add command under the core's
 * identifier. The core refers to the worker weakly, so a task that outlives its session does not
 * keep the worker alive. Download tasks are returned without being resumed, while bytes() resumes
 * its task itself.
 */
#include "platform/url/url_session.h"

#include <atomic>
#include <stdexcept>

#include "platform/url/session_worker.h"
#include "platform/url/task_core.h"
#include "platform/url/url_loading_error.h"

namespace corvane::platform {
namespace {

// The counter is shared by all sessions, so an identifier is unique within the process; it is
// atomic because sessions may be used from different threads.
std::uint64_t nextTaskIdentifier() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace

UrlSession::UrlSession(SessionConfiguration configuration,
                       std::shared_ptr<UrlSessionDelegate> delegate) {
  if (!delegate) {
    delegate = std::make_shared<UrlSessionDelegate>();  // reports nothing
  }
  worker_ = std::make_shared<detail::SessionWorker>(std::move(configuration), std::move(delegate));
  worker_->start();
}

// Blocks until the worker has delivered its last event, unless it runs on the worker thread
// itself.
UrlSession::~UrlSession() {
  worker_->invalidate();
}

std::shared_ptr<DownloadTask> UrlSession::downloadTask(const UrlRequest& request) {
  auto core = std::make_shared<detail::TaskCore>(
      nextTaskIdentifier(), detail::TaskCore::Kind::download, worker_, request);
  auto task = std::make_shared<DownloadTask>(core);
  // Posted before the caller gets the task, so the add command is in the queue ahead of any start
  // for it.
  if (!worker_->post({detail::SessionWorker::Command::Type::add, core->identifier, task})) {
    throw std::logic_error("a task was asked of an invalidated URL session");
  }
  return task;
}

std::shared_ptr<DownloadTask> UrlSession::downloadTask(
    const std::shared_ptr<ResumeData>& resumeData) {
  if (!resumeData) {
    throw std::invalid_argument("no resume data");
  }
  auto core = std::make_shared<detail::TaskCore>(
      nextTaskIdentifier(), detail::TaskCore::Kind::download, worker_, resumeData->request());
  // Filled in before the task is posted, since the worker reads it without a lock. From a token
  // already used, takeFolder() gives nothing and the task is created without a folder.
  core->resumePoint = detail::ResumePoint{
      resumeData->takeFolder(), resumeData->validator(), resumeData->resourceLength(),
      resumeData->byteCount(),  resumeData->completed(), resumeData->oneConnection()};
  auto task = std::make_shared<DownloadTask>(core);
  if (!worker_->post({detail::SessionWorker::Command::Type::add, core->identifier, task})) {
    throw std::logic_error("a task was asked of an invalidated URL session");
  }
  return task;
}

std::unique_ptr<ByteStream> UrlSession::bytes(const UrlRequest& request) {
  auto core = std::make_shared<detail::TaskCore>(nextTaskIdentifier(), detail::TaskCore::Kind::data,
                                                 worker_, request);
  // Set before posting because finish() uses the channel to tell the reader that the stream has
  // ended.
  core->channel = std::make_shared<detail::StreamChannel>();
  auto task = std::make_shared<DataTask>(core);
  auto stream = std::make_unique<ByteStream>(task, core->channel);
  // Unlike downloadTask(), this does not throw: the caller gets a stream that has already ended
  // with the cancelled error.
  if (!worker_->post({detail::SessionWorker::Command::Type::add, core->identifier, task})) {
    // The session is gone, as if it had been invalidated while the request ran.
    std::lock_guard lock(core->channel->mutex);
    core->channel->ended = true;
    core->channel->error =
        std::make_exception_ptr(UrlLoadingError(UrlErrorCode::cancelled, "cancelled"));
    return stream;
  }
  task->resume();
  return stream;
}

void UrlSession::invalidateAndCancel() {
  worker_->invalidate();
}

// This stops the worker as well, so the session takes no new tasks afterwards; unlike
// invalidateAndCancel(), it returns without waiting for the completion events.
void UrlSession::cancelAllTasks() {
  worker_->requestStop();
}

const SessionConfiguration& UrlSession::configuration() const {
  return worker_->configuration();
}

}  // namespace corvane::platform
