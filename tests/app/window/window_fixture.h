// A window as the application start makes it, with a controllable installer and a recording
// page opener, on the offscreen platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/window/installer_window.h"
#include "platform/qt/application.h"
#include "tests/app/window/fake_installation_service.h"

namespace corvane::testing {

// Every key, with texts that tell them apart.
StringsTable englishStrings();

// The name assistive technology reads for `widget`.
std::string accessibleNameOf(QWidget& widget);

struct WindowFixture {
  explicit WindowFixture(StringsTable strings = englishStrings(),
                         const std::string& origin = "https://corvane.app");
  ~WindowFixture();

  void settle() { testing::settle(application.mainThread()); }
  std::string statusText() const { return window->status().statusText().toStdString(); }

  // Declared in this order so that they go in the reverse one.
  platform::Application application;
  FakeInstaller installer;
  std::vector<std::string> opened;  // what the download-page opener was asked to open
  bool openerSucceeds = true;
  std::unique_ptr<InstallerWindow> window;
};

}  // namespace corvane::testing
