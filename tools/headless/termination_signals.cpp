/*
 * Blocks the stop signals for normal delivery and reads them from a signalfd instead. A Receiver's
 * thread sleeps in poll on two descriptors, the signalfd and its own eventfd, and passes each
 * signal number to the callback. The destructor makes the eventfd readable and joins the thread,
 * so no callback runs after it returns.
 */
#include "tools/headless/termination_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace corvane::headless {

TerminationSignals::TerminationSignals() {
  sigemptyset(&signals_);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&signals_, signal);
  }
  if (const int error = pthread_sigmask(SIG_BLOCK, &signals_, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
  signalFd_.reset(::signalfd(-1, &signals_, SFD_CLOEXEC));
  if (!signalFd_) {
    throw std::system_error(errno, std::generic_category(), "signalfd");
  }
}

TerminationSignals::Receiver::Receiver(TerminationSignals& signals,
                                       std::function<void(int)> received)
    : signalFd_(signals.signalFd_.get()),
      stopFd_(::eventfd(0, EFD_CLOEXEC)),
      received_(std::move(received)) {
  if (!stopFd_) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  // Started only after the eventfd is known to exist: if the constructor throws earlier, there is
  // no running thread to join.
  thread_ = std::thread([this] { receive(); });
}

TerminationSignals::Receiver::~Receiver() {
  const std::uint64_t one = 1;
  // One write to a fresh eventfd cannot fail for want of room; the thread wakes either way.
  [[maybe_unused]] const auto written = ::write(stopFd_.get(), &one, sizeof one);
  thread_.join();
}

void TerminationSignals::Receiver::receive() {
  for (;;) {
    std::array<pollfd, 2> fds{{{signalFd_, POLLIN, 0}, {stopFd_.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Tested before the signal, so once the destructor has written, a signal still pending is not
    // handed on. The eventfd is never read and stays readable.
    if (fds[1].revents != 0) {
      return;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof info) == sizeof info) {
        received_(static_cast<int>(info.ssi_signo));
      }
    }
  }
}

}  // namespace corvane::headless
