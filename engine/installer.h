// MacInstaller: the installer actor. It runs installation attempts one at a time on its own
// serial executor, keeps the working area that one attempt leaves for the next, and discards it
// on request. An attempt is a list of steps (engine/pipeline.cpp) over one per-attempt value; the
// stages the steps call are free functions in their subsystems' folders.
//
// Threads: install() and cleanup() run on the actor's executor only (checked in debug builds);
// callers on other threads use the enqueue* entry points. The attempt hops to the main thread
// for the running-copy queries and the launch, and waits there.
//
// Destruction: the destructor runs what is still queued and joins the executor. Work on the
// executor may be waiting for the main thread, so the installer must not be destroyed on the
// main thread while an attempt is in flight (that would never end), nor from its own actor. The
// window destroys it only after termination has awaited the attempt and the cleanup; a debug
// build checks both. Only attempts hop to the main thread; cleanup never does.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "engine/app_identifier.h"
#include "engine/working_area/working_area.h"
#include "foundation/main_thread.h"
#include "foundation/progress.h"
#include "foundation/sequence_checker.h"
#include "foundation/serial_executor.h"
#include "foundation/settings.h"
#include "foundation/url.h"
#include "platform/system_services.h"

namespace corvane {

// Everything an installer needs from outside: the build settings, the main thread, and the
// operating-system queries.
struct InstallerEnvironment {
  Settings settings;
  MainThread* mainThread = nullptr;  // not owned; outlives the installer
  platform::SystemServices system;
};

struct Attempt;

class MacInstaller {
 public:
  using Completion = std::function<void(std::exception_ptr error)>;

  // Does no file-system or network work.
  MacInstaller(Url origin, InstallerEnvironment environment);
  MacInstaller(const MacInstaller&) = delete;
  MacInstaller& operator=(const MacInstaller&) = delete;
  ~MacInstaller();

  // ---- Entry points for callers on other threads ----
  // Queues one installation attempt on the actor; `completion` runs there, once, with the
  // attempt's error (null on success). Never two at the same time.
  void enqueueInstall(ProgressCallback progress, std::stop_token cancellation,
                      Completion completion);
  // Queues cleanup() on the actor; `done` runs there afterwards.
  void enqueueCleanup(std::function<void()> done);
  // Runs `work` on the actor and waits for it; for tests and tools (never from the main thread
  // while the work needs it).
  template <class F>
  std::invoke_result_t<F> onActor(F&& work) {
    return executor_.call(std::forward<F>(work));
  }

  // ---- Actor operations: on the executor only ----
  // One attempt. Errors leave through the engine's boundary mapping: a file-system write refused
  // for permission or space becomes that failure kind, and a cancelled transfer the cancellation.
  void install(const ProgressCallback& progress, std::stop_token cancellation);
  // Discards the working area and forgets the previous manifest and the resume data; never fails.
  void cleanup();

  const Url& origin() const { return origin_; }
  const InstallerEnvironment& environment() const { return environment_; }

 private:
  friend struct MacInstallerTestAccess;  // tests read and seed the working area

  // The steps of one attempt, in order, without the boundary mapping.
  static void performInstall(Attempt& attempt);
  void assertOnActor() const;

  const Url origin_;
  const InstallerEnvironment environment_;
  // The actor's operations and the working area: the executor's thread only, which the first
  // operation binds.
  SequenceChecker actorSequence_{SequenceChecker::Binding::detached};
  WorkingArea workingArea_;
  // Attempts queued or running; they alone may wait for the main thread.
  std::atomic<int> attemptsInFlight_{0};
  SerialExecutor executor_;  // last: stopped before the fields above go
};

}  // namespace corvane
