/*
 * Builds the window under test around a controllable installer and takes it down again. The
 * constructor passes the window the fixture's own application and installer, with a recording
 * callback as page opener, then makes the window the application's delegate. Calls on the
 * application therefore reach the window as they would in the running program.
 */
#include "tests/app/window/window_fixture.h"

#include <QAccessible>

namespace corvane::testing {

StringsTable englishStrings() {
  return StringsTable(std::map<std::string, std::string, std::less<>>{
      {"title", "Corvane Installer"},
      {"retry", "Try Again"},
      {"quit", "Quit"},
      {"checking", "Preparing…"},
      {"downloading", "Downloading Corvane…"},
      {"verifying", "Verifying…"},
      {"installing", "Installing…"},
      {"failed", "Corvane couldn't be installed."},
      {"closeApp", "Quit Corvane, then try again."},
      {"outdated", "This installer is out of date."},
      {"unsupported", "This computer isn't supported."},
      {"insufficientSpace", "There isn't enough disk space."},
      {"permissionDenied", "The installer has no permission."},
      {"openDownloadPage", "Open Download Page"},
      {"downloadPageUnavailable", "The download page couldn't be opened. Go to:"},
      {"downloadProgress", "Download progress"},
  });
}

std::string accessibleNameOf(QWidget& widget) {
  QAccessibleInterface* object = QAccessible::queryAccessibleInterface(&widget);
  // A widget without an accessible interface gives an empty name, so a comparison fails instead of
  // crashing.
  return object != nullptr ? object->text(QAccessible::Name).toStdString() : std::string();
}

// The origin must parse, since the result is dereferenced unchecked.
WindowFixture::WindowFixture(StringsTable strings, const std::string& origin)
    : window(std::make_unique<InstallerWindow>(*Url::parse(origin), std::move(strings),
                                               installer.service(), application,
                                               [this](const Url& url) {
                                                 // openerSucceeds is read at each call, so a test may
                                                 // change the outcome after the window exists.
                                                 opened.push_back(url.absoluteString());
                                                 return openerSucceeds;
                                               })) {
  application.setDelegate(window.get());
}

WindowFixture::~WindowFixture() {
  // Cleared first, so that the application holds no pointer to the window destroyed next.
  application.setDelegate(nullptr);
  window.reset();
}

}  // namespace corvane::testing
