// What assistive technology (a screen reader, through the desktop's accessibility bus) is told
// about the program's widgets beyond what Qt tells by itself: the role a widget plays, and that a
// widget's text has something new to present now.
#pragma once

#include <QAccessible>
#include <QWidget>

namespace corvane::platform {

// Gives `widget` the accessible role `role` in place of the one Qt derives from its class: a
// top-level window that is the application's main window as a frame, a status text as a
// notification. Its name, description and states stay as Qt gives them (an accessible name set on
// the widget, else its window title or text). Call it once the application object exists and
// before the widget is shown.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);

// Tells assistive technology that `region`, a shown widget with the notification role whose
// accessible name is the text to present, has new content for the user to hear once. Qt 6.4 has no
// announcement event and no live-region attributes (so no politeness either): this sends the
// showing event that screen readers on the accessibility bus present notifications on, at once.
// Nothing happens for a hidden widget.
void announce(QWidget& region);

}  // namespace corvane::platform
