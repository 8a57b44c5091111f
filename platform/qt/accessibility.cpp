#include "platform/qt/accessibility.h"

#include <QAccessibleWidget>
#include <QMetaObject>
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

Announcer::Announcer(QWidget& window) : QWidget(&window) {
  setAccessibleRole(*this, QAccessible::Notification);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(0, 0, 0, 0);
  // Hidden until it has something to say: the window's own appearance does not present it.
  hide();
  QAccessible::installActivationObserver(this);
}

Announcer::~Announcer() {
  QAccessible::removeActivationObserver(this);
}

void Announcer::announce(const QString& text) {
  text_ = text;
  if (!QAccessible::isActive()) {
    waiting_ = true;
    return;
  }
  present();
}

void Announcer::accessibilityActiveChanged(bool active) {
  if (!active || !waiting_) {
    return;
  }
  // Told as the bridge switches on, before it has joined the bus and learnt who listens: the text
  // goes out on the loop's next turn, once it has.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (waiting_ && QAccessible::isActive()) {
          present();
        }
      },
      Qt::QueuedConnection);
}

void Announcer::present() {
  waiting_ = false;
  // Appearing again is what presents it again.
  hide();
  setAccessibleName(text_);
  show();
}

}  // namespace corvane::platform
