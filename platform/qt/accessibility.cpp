#include "platform/qt/accessibility.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QVariant>
#include <mutex>

namespace corvane::platform {
namespace {

constexpr const char* roleProperty = "corvaneAccessibleRole";

// Qt's own factories answer for the standard widget classes; this one answers first for widgets
// that carry a role of their own, and leaves every other object to them.
QAccessibleInterface* accessibleWithOwnRole(const QString& /*className*/, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) {
    return nullptr;
  }
  const QVariant role = widget->property(roleProperty);
  if (!role.isValid()) {
    return nullptr;
  }
  // Owned by Qt's accessibility cache, which deletes it with the widget.
  return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void setAccessibleRole(QWidget& widget, QAccessible::Role role) {
  // The last factory installed is the first asked; this one goes after the application's own.
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(accessibleWithOwnRole); });
  widget.setProperty(roleProperty, static_cast<int>(role));
  // Qt makes and keeps an interface for a widget at its first accessibility event, which can come
  // while it is built (before it has its role): such an interface goes, so that the next query
  // makes one with the role.
  QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&widget);
  if (existing != nullptr && existing->role() != role) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
  }
}

Announcer::Announcer(QWidget& window) : QWidget(&window), window_(window) {
  setAccessibleRole(*this, QAccessible::Notification);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(0, 0, 0, 0);
  // Hidden until it has something to say: the window's own appearance does not present it.
  hide();
  windowHasBeenActive_ = window_.isActiveWindow();
  window_.installEventFilter(this);
}

void Announcer::announce(const QString& text) {
  text_ = text;
  if (!windowHasBeenActive_) {
    waiting_ = true;
    return;
  }
  present();
}

void Announcer::present() {
  waiting_ = false;
  // Appearing again is what presents it again.
  hide();
  setAccessibleName(text_);
  show();
}

bool Announcer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::WindowActivate && !windowHasBeenActive_) {
    windowHasBeenActive_ = true;
    if (waiting_) {
      present();
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvane::platform
