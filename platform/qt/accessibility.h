// What assistive technology (a screen reader, through the desktop's accessibility bus) is told
// about the program's widgets beyond what Qt tells by itself: the role a widget plays, and texts to
// announce.
#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

namespace corvane::platform {

// Gives `widget` the accessible role `role` in place of the one Qt derives from its class, e.g. a
// top-level window that is the application's main window as a frame. Its name, description and
// states stay as Qt gives them (an accessible name set on the widget, else its window title).
// Call it once the application object exists and before the widget is shown.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);

// Announces texts to screen readers from within a window: a notification object of the window
// (an empty, invisible child widget) that takes each text as its name and appears, which is what
// screen readers on the accessibility bus present as a notification. Qt 6.4 has no announcement
// event and no live-region attributes, so there is no politeness to ask for either: screen readers
// present it at once. Qt's bridge to the bus comes up a while after the program starts (and only
// where assistive technology runs); until then the latest text waits, and it is presented once
// the bridge is there.
class Announcer : public QWidget, private QAccessible::ActivationObserver {
 public:
  // A child of `window`, which outlives it.
  explicit Announcer(QWidget& window);
  ~Announcer() override;
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  void announce(const QString& text);
  // The text announced last (the notification's name), or waiting to be.
  const QString& lastText() const { return text_; }
  bool isWaiting() const { return waiting_; }

 private:
  void accessibilityActiveChanged(bool active) override;
  void present();

  QString text_;
  bool waiting_ = false;
};

}  // namespace corvane::platform
