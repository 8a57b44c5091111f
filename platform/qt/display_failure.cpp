#include "platform/qt/display_failure.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/system_log.h"

namespace corvane::platform {
namespace {

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

// The process's one message handler and what it holds until the display is open.
struct DisplayWatch {
  std::mutex mutex;
  QtMessageHandler previous = nullptr;
  bool opening = true;
  std::vector<HeldMessage> held;
};

DisplayWatch& watch() {
  static DisplayWatch instance;
  return instance;
}

[[noreturn]] void endWith(const std::string& cause) {
  writeFailureLog("display", cause);
  // At once: the engine's threads may be running, and nothing more can be shown anyway.
  std::_Exit(displayFailureStatus);
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string category = context.category == nullptr ? std::string() : context.category;
  // A display in use that went away: the X11 and the Wayland plugins say so, then exit.
  if (message.startsWith(QLatin1String("The X11 connection broke")) ||
      message.startsWith(QLatin1String("The Wayland connection broke"))) {
    endWith("the connection to the display broke: " + message.toStdString());
  }
  DisplayWatch& state = watch();
  std::unique_lock lock(state.mutex);
  if (type == QtFatalMsg && state.opening) {
    // The platform could not start: its plugins' notes first, then Qt's verdict, on one line.
    std::string cause = "no display can be opened: ";
    for (const HeldMessage& held : state.held) {
      cause += held.text.simplified().toStdString() + "; ";
    }
    cause += message.section(QLatin1Char('\n'), 0, 0).toStdString();
    lock.unlock();
    endWith(cause);
  }
  if (state.opening && category.rfind("qt.qpa", 0) == 0) {
    state.held.push_back(HeldMessage{type, category, message});
    return;
  }
  const QtMessageHandler previous = state.previous;
  lock.unlock();
  if (previous != nullptr) {
    previous(type, context, message);
  }
}

}  // namespace

void endOnDisplayFailure() {
  DisplayWatch& state = watch();
  std::lock_guard lock(state.mutex);
  state.previous = qInstallMessageHandler(handle);
}

void displayIsOpen() {
  DisplayWatch& state = watch();
  std::vector<HeldMessage> held;
  QtMessageHandler previous = nullptr;
  {
    std::lock_guard lock(state.mutex);
    state.opening = false;
    held.swap(state.held);
    previous = state.previous;
  }
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    if (previous != nullptr) {
      previous(message.type, context, message.text);
    }
  }
}

}  // namespace corvane::platform
