#include "platform/qt/qt_main_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace corvane::platform {

// Lives on the main thread; each queued call of wake() runs one posted closure.
class QtMainThread::Receiver : public QObject {
  Q_OBJECT
 public:
  explicit Receiver(QtMainThread& owner) : owner_(owner) {}
  Q_INVOKABLE void wake() { owner_.runNext(); }

 private:
  QtMainThread& owner_;
};

QtMainThread::QtMainThread()
    : thread_(std::this_thread::get_id()), receiver_(std::make_unique<Receiver>(*this)) {}

QtMainThread::~QtMainThread() = default;

void QtMainThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Invoked by name: the event carries no closure, only the wake-up.
  QMetaObject::invokeMethod(receiver_.get(), "wake", Qt::QueuedConnection);
}

void QtMainThread::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  const auto due = std::chrono::steady_clock::now() + delay;
  // Qt's timers belong to the thread that starts them, so the timer is started on the main thread,
  // for what is left of the delay by then.
  post([this, due, work = std::move(work)]() mutable {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), Qt::PreciseTimer,
                       receiver_.get(), std::move(work));
  });
}

bool QtMainThread::isCurrent() const {
  return std::this_thread::get_id() == thread_;
}

void QtMainThread::runNext() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      return;
    }
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  work();
}

}  // namespace corvane::platform

#include "qt_main_thread.moc"
