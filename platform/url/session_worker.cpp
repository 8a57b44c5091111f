#include "platform/url/session_worker.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "foundation/error_dispatch.h"
#include "foundation/errors.h"
#include "platform/url/curl_global.h"
#include "platform/url/download_file_error.h"
#include "platform/url/url_loading_error.h"

namespace corvane::platform::detail {
namespace {

// Even when libcurl has nothing to wait for, the loop looks at its deadlines this often.
constexpr long longestPollMilliseconds = 1000;

// Builds a new exception object on each call, so two cancelled tasks never share one.
std::exception_ptr cancelledError() {
  return std::make_exception_ptr(UrlLoadingError(UrlErrorCode::cancelled, "cancelled"));
}

// A second exception object with the same content (the layer raises URL-loading errors only).
std::exception_ptr copyOf(const std::exception_ptr& error) {
  // Null means the task ended without an error, and the reader must see it as null too.
  if (!error) {
    return nullptr;
  }
  return dispatchError(
      error,
      [](const DownloadFileError& fileError) {
        return std::make_exception_ptr(DownloadFileError(fileError));
      },
      [](const UrlLoadingError& urlError) {
        return std::make_exception_ptr(UrlLoadingError(urlError));
      },
      [&] { return error; });
}

}  // namespace

SessionWorker::SessionWorker(SessionConfiguration configuration,
                             std::shared_ptr<UrlSessionDelegate> delegate)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {
  ensureCurlInitialized();
  multi_.reset(curl_multi_init());
  if (!multi_) {
    throw UrlLoadingError(UrlErrorCode::unknown, "libcurl cannot make a session");
  }
  // No transfer shares a connection with another one running: libcurl would otherwise carry the
  // ranges of a parallel download as HTTP/2 streams on the first answer's connection, where one
  // connection's window and losses hold them all back. An idle kept-alive connection is still
  // used again.
  if (curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING) != CURLM_OK) {
    throw UrlLoadingError(UrlErrorCode::unknown, "libcurl cannot keep transfers apart");
  }
}

SessionWorker::~SessionWorker() {
  // Destroying a std::thread that is still joinable terminates the program, so it has to be either
  // joined or detached here.
  if (thread_.joinable()) {
    // Only when the last owner went during one of the session's own events.
    if (workerId_ == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

// Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns the
// worker.
void SessionWorker::start() {
  // The thread keeps the worker alive until it has delivered its last event.
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
  workerId_ = thread_.get_id();
}

bool SessionWorker::post(Command command) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    return false;
  }
  commands_.push_back(std::move(command));
  // A wake-up sent while the loop is busy makes its next curl_multi_poll() return at once, so a
  // command posted just before the loop goes to sleep is not left waiting.
  curl_multi_wakeup(multi_.get());
  return true;
}

void SessionWorker::requestStop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // run() sets closed_ and frees the multi handle under this same mutex, so a late stop request
  // cannot wake a handle that is gone.
  if (!closed_) {
    curl_multi_wakeup(multi_.get());
  }
}

void SessionWorker::invalidate() {
  requestStop();
  // A thread cannot join itself; called from a delegate event, this only leaves the stop request
  // for the loop to find.
  if (workerId_ == std::this_thread::get_id()) {
    return;
  }
  // Several threads may invalidate at once: the first joins, the others wait here and then find
  // the thread no longer joinable.
  std::lock_guard joining(joinMutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
}

void SessionWorker::run() {
  CORVANE_CHECK_SEQUENCE(workerSequence_);
  while (runCommands()) {
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    collectFinished();
    serviceTransfers();
    expireIdleTransfers();
    curl_multi_poll(multi_.get(), nullptr, 0, pollTimeoutMilliseconds(), nullptr);
  }
  cancelEverything();
  // Released only after cancelEverything(), whose completion events still need the delegate.
  delegate_.reset();
  std::lock_guard lock(mutex_);
  closed_ = true;
  multi_.reset();
}

bool SessionWorker::runCommands() {
  CORVANE_CHECK_SEQUENCE(workerSequence_);
  std::vector<Command> commands;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    // The queue and the stop flag are read under one lock. As post() refuses commands once
    // stopping_ is set, the batch taken together with a true flag is the last one and nothing
    // stays behind in the queue.
    commands.swap(commands_);
    stopping = stopping_;
  }
  for (Command& command : commands) {
    switch (command.type) {
      case Command::Type::add:
        // Done even while stopping, so that a task added just before the stop still gets its
        // cancelled completion from cancelEverything().
        tasks_.emplace(command.task, Entry{std::move(command.added), nullptr});
        break;
      case Command::Type::start:
        if (!stopping) {
          startTask(command.task);
        }
        break;
      case Command::Type::cancel:
        if (tasks_.count(command.task) != 0) {
          finish(command.task, cancelledError());
        }
        break;
      case Command::Type::unpause:
        // The task may have ended, or not have started, by the time this command runs; it is then
        // ignored.
        if (auto found = tasks_.find(command.task);
            found != tasks_.end() && found->second.transfer) {
          found->second.transfer->unpause();
        }
        break;
    }
  }
  return !stopping;
}

void SessionWorker::startTask(std::uint64_t identifier) {
  CORVANE_CHECK_SEQUENCE(workerSequence_);
  const auto found = tasks_.find(identifier);
  if (found == tasks_.end() || found->second.transfer) {
    return;  // ended already, or started
  }
  Entry& entry = found->second;
  // A cancellation requested before the start ends the task here, without creating a transfer.
  if (entry.task->core()->cancelRequested.load()) {
    finish(identifier, cancelledError());
    return;
  }
  std::exception_ptr refused;
  try {
    entry.transfer =
        std::make_unique<CurlTransfer>(entry.task, configuration_, *delegate_, multi_.get());
  } catch (const UrlLoadingError&) {
    refused = std::current_exception();
  }
  if (refused) {
    // Outside the handler, so that the event holds the only reference to the error.
    finish(identifier, std::move(refused));
    return;
  }
  const CURLMcode added = curl_multi_add_handle(multi_.get(), entry.transfer->handle());
  if (added != CURLM_OK) {
    finish(identifier, std::make_exception_ptr(UrlLoadingError(
                           UrlErrorCode::unknown, std::string("libcurl cannot start a transfer: ") +
                                                      curl_multi_strerror(added))));
  }
}

void SessionWorker::collectFinished() {
  CORVANE_CHECK_SEQUENCE(workerSequence_);
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &remaining)) {
    if (message->msg != CURLMSG_DONE) {
      continue;
    }
    const CURLcode result = message->data.result;
    void* privateData = nullptr;
    // The handle's private pointer leads back to the CurlTransfer it works for, and from there to
    // the task's identifier.
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
    auto* transfer = static_cast<CurlTransfer*>(privateData);
    const std::uint64_t identifier = transfer->task()->taskIdentifier();
    // No longer driven by libcurl: the finish event may take its time.
    curl_multi_remove_handle(multi_.get(), message->easy_handle);
    // Checked before the libcurl result, so a transfer that broke off because of a cancellation is
    // reported as cancelled and not as a network error.
    if (transfer->core().cancelRequested.load()) {
      finish(identifier, cancelledError());
    } else if (auto outcome = transfer->connectionEnded(message->easy_handle, result)) {
      finish(identifier, std::move(*outcome));
    }
  }
}

void SessionWorker::serviceTransfers() {
  // Outcomes are gathered first because finish() erases from tasks_, which would invalidate the
  // iterator of the loop below.
  std::vector<std::pair<std::uint64_t, std::exception_ptr>> ended;
  for (const auto& [identifier, entry] : tasks_) {
    if (entry.transfer) {
      if (auto outcome = entry.transfer->service()) {
        ended.emplace_back(identifier, std::move(*outcome));
      }
    }
  }
  for (auto& [identifier, outcome] : ended) {
    finish(identifier, std::move(outcome));
  }
}

void SessionWorker::expireIdleTransfers() {
  CORVANE_CHECK_SEQUENCE(workerSequence_);
  const auto now = CurlTransfer::Clock::now();
  std::vector<std::uint64_t> expired;
  for (const auto& [identifier, entry] : tasks_) {
    // A paused transfer is waiting for its reader, not for the server, so its idle deadline does
    // not count.
    if (entry.transfer && !entry.transfer->isPaused() && entry.transfer->idleDeadline() <= now) {
      expired.push_back(identifier);
    }
  }
  for (const std::uint64_t identifier : expired) {
    CurlTransfer& transfer = *tasks_.at(identifier).transfer;
    // Being past the deadline does not settle it: the transfer decides, and without an outcome the
    // task stays.
    if (auto outcome = transfer.expireIdle(now)) {
      finish(identifier, std::move(*outcome));
    }
  }
}

int SessionWorker::pollTimeoutMilliseconds() {
  long timeout = -1;
  curl_multi_timeout(multi_.get(), &timeout);
  // A negative value means libcurl has no timer running; the cap then applies, as it does to a
  // longer wait.
  if (timeout < 0 || timeout > longestPollMilliseconds) {
    timeout = longestPollMilliseconds;
  }
  const auto now = CurlTransfer::Clock::now();
  for (const auto& [identifier, entry] : tasks_) {
    if (entry.transfer && !entry.transfer->isPaused()) {
      // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline had
      // passed.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(entry.transfer->idleDeadline() - now)
              .count();
      // The wait can only shrink: from 700 ms, a transfer with 250 ms left makes it 250, and one
      // already 5 ms overdue makes it 0.
      timeout = std::clamp<long>(left, 0, timeout);
    }
  }
  return static_cast<int>(timeout);
}

void SessionWorker::finish(std::uint64_t identifier, std::exception_ptr error) {
  CORVANE_CHECK_SEQUENCE(workerSequence_);
  const auto found = tasks_.find(identifier);
  if (found == tasks_.end()) {
    return;
  }
  // Moved out and erased before the delegate is told, so a second call for this identifier finds
  // nothing. The local entry keeps the task alive through the event.
  Entry entry = std::move(found->second);
  tasks_.erase(found);
  if (entry.transfer) {
    // Removing a handle twice is harmless; this one may still be in the multi handle.
    curl_multi_remove_handle(multi_.get(), entry.transfer->handle());
    entry.transfer.reset();
  }
  if (const auto& channel = entry.task->core()->channel) {
    // The stream's reader gets an error object of its own: one exception object is never shared
    // between the reader and whoever the delegate hands its error to.
    std::lock_guard lock(channel->mutex);
    channel->ended = true;
    channel->error = copyOf(error);
    channel->changed.notify_all();
  }
  // Handed over, not shared: nothing here refers to the error once the event has it.
  delegate_->didComplete(*entry.task, std::move(error));
}

void SessionWorker::cancelEverything() {
  CORVANE_CHECK_SEQUENCE(workerSequence_);
  // Starts again from begin() each time, since finish() erases the entry just used.
  while (!tasks_.empty()) {
    finish(tasks_.begin()->first, cancelledError());
  }
}

}  // namespace corvane::platform::detail
