/*
 * Moves a signal out of handler context by way of a pipe. The handler writes the signal's number
 * as one byte, the notifier wakes the Qt loop, and readPending() calls onSignal_ once per byte
 * read. The global signalPipe is the handler's only link to the instance, so it is set before the
 * handlers go in and cleared after they come out.
 */
#include "platform/qt/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace corvane::platform {
namespace {

// The write end of the live instance's pipe, for the handler; -1 when there is none.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

extern "C" void forwardSignal(int number) {
  // The interrupted code may be about to read errno, which write() can change.
  const int savedErrno = errno;
  const int fd = signalPipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a pending request, which is all the loop needs to see.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  int fds[2];
  // Non-blocking at both ends: a full pipe cannot hang the handler, and an empty one ends the loop
  // in readPending().
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  readEnd_.reset(fds[0]);
  writeEnd_.reset(fds[1]);
  int expected = -1;
  // Succeeds only from -1, so a second instance throws without disturbing the first one's
  // descriptor.
  if (!signalPipe.compare_exchange_strong(expected, writeEnd_.get())) {
    throw std::logic_error("termination signals are already handled");
  }
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readPending(); });

  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t index = 0; index < handled.size(); ++index) {
    ::sigaction(handled[index], &action, &previous_[index]);
  }
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t index = 0; index < handled.size(); ++index) {
    ::sigaction(handled[index], &previous_[index], nullptr);
  }
  signalPipe.store(-1);
}

void TerminationSignals::readPending() {
  unsigned char numbers[64];
  for (;;) {
    const ssize_t got = ::read(readEnd_.get(), numbers, sizeof numbers);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return;  // drained (EAGAIN)
    }
    for (ssize_t index = 0; index < got; ++index) {
      // SIGTERM, number 15, arrives here as the byte 15.
      onSignal_(numbers[index]);
    }
  }
}

}  // namespace corvane::platform
