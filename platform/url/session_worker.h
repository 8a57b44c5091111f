// The worker thread of one URL session and its libcurl multi handle: it owns every transfer of
// the session, runs them, ends them and delivers every event to the delegate, one at a time.
// Other threads reach it only through posted commands. Internal to platform/url.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/sequence_checker.h"
#include "platform/url/curl_transfer.h"
#include "platform/url/session_configuration.h"
#include "platform/url/url_session_delegate.h"
#include "platform/url/url_task.h"

namespace corvane::platform::detail {

class SessionWorker : public std::enable_shared_from_this<SessionWorker> {
 public:
  struct Command {
    enum class Type { add, start, cancel, unpause };
    Type type;
    std::uint64_t task;
    std::shared_ptr<UrlTask> added;  // for `add`
  };

  SessionWorker(SessionConfiguration configuration, std::shared_ptr<UrlSessionDelegate> delegate);
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // Starts the thread; call once, right after construction.
  void start();
  // From any thread; false once the session has been invalidated.
  bool post(Command command);
  // From any thread, any number of times: cancels every task and stops the thread after their
  // completion events; waits for it unless called from it.
  void invalidate();
  // The same without waiting: the thread winds down on its own.
  void requestStop();

  const SessionConfiguration& configuration() const { return configuration_; }

 private:
  struct Entry {
    std::shared_ptr<UrlTask> task;
    std::unique_ptr<CurlTransfer> transfer;  // once started
  };
  struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };

  void run();
  // Runs the commands posted so far; false once the session is being invalidated.
  bool runCommands();
  void startTask(std::uint64_t identifier);
  void collectFinished();
  // Lets each transfer start or stop connections its callbacks asked for.
  void serviceTransfers();
  void expireIdleTransfers();
  int pollTimeoutMilliseconds();
  // Ends the task: drops its transfer (and with it the temporary file), tells its stream, then
  // delivers the completion event.
  void finish(std::uint64_t identifier, std::exception_ptr error);
  void cancelEverything();

  const SessionConfiguration configuration_;
  std::unique_ptr<CURLM, MultiCleanup> multi_;

  std::mutex mutex_;  // guards the three fields below
  std::vector<Command> commands_;
  bool stopping_ = false;
  bool closed_ = false;  // the multi handle is gone: no wake-ups any more

  std::mutex joinMutex_;
  std::thread thread_;
  std::thread::id workerId_;  // written once, before any other thread can call in

  // Worker thread only, which binds the checker when it starts running.
  SequenceChecker workerSequence_{SequenceChecker::Binding::detached};
  std::shared_ptr<UrlSessionDelegate> delegate_;
  std::map<std::uint64_t, Entry> tasks_;
};

}  // namespace corvane::platform::detail
