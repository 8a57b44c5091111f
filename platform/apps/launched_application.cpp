#include "platform/apps/launched_application.h"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/apps/process_bundle.h"

namespace corvane::platform {

LaunchedApplication::LaunchedApplication(pid_t process, UniqueFd processDescriptor)
    : process_(process), processDescriptor_(std::move(processDescriptor)) {}

LaunchedApplication::~LaunchedApplication() {
  std::lock_guard lock(mutex_);
  if (!processDescriptor_ || collectIfEnded()) {
    return;
  }
  // The application usually outlives the installer's interest in it, and often the installer
  // itself (then the system's init collects it). Until then a thread of its own waits for it; it
  // blocks in the kernel only and touches nothing but the descriptor it owns.
  std::thread([descriptor = std::move(processDescriptor_)] {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(descriptor.get()), &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
  }).detach();
}

bool LaunchedApplication::isTerminated() const {
  std::lock_guard lock(mutex_);
  return !processDescriptor_ || collectIfEnded();
}

bool LaunchedApplication::collectIfEnded() const {
  // A process descriptor becomes readable when the process has ended.
  pollfd watch{processDescriptor_.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watch, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    return false;
  }
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(processDescriptor_.get()), &info, WEXITED | WNOHANG) ==
          0 &&
      info.si_pid == 0) {
    return false;  // still on its way out: not yet collectable
  }
  // Collected now, or (ECHILD) by someone else already: either way it has ended.
  processDescriptor_.reset();
  return true;
}

std::optional<std::filesystem::path> LaunchedApplication::bundleURL() const {
  std::lock_guard lock(mutex_);
  // While the child is not collected its identifier cannot be reused, so /proc describes it.
  if (!processDescriptor_ || collectIfEnded()) {
    return std::nullopt;
  }
  const auto executable = processExecutable(process_);
  if (!executable) {
    return std::nullopt;
  }
  return enclosingBundle(*executable);
}

}  // namespace corvane::platform
