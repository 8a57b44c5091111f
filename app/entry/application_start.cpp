/*
 * Claims a key for this bundle and returns if that fails. Otherwise it builds the service and the
 * window and runs the event loop. Locals die in reverse order, so the window goes before the
 * application it refers to.
 */
#include "app/entry/application_start.h"

#include "app/entry/mac_installer_service.h"
#include "app/window/installer_window.h"
#include "platform/qt/application.h"
#include "platform/qt/single_instance.h"

namespace corvane {

void startApplication(const Url& origin, StringsTable strings, const Settings& settings,
                      const std::filesystem::path& bundle) {
  platform::Application application;
  std::error_code ignored;  // an unresolvable path still names this installation
  const auto key = std::filesystem::weakly_canonical(bundle, ignored);
  // On an error weakly_canonical returns an empty path, and the bundle path as given becomes the
  // key.
  platform::SingleInstance instance(QString::fromStdString((key.empty() ? bundle : key).string()));
  if (!instance.claim([&application] { application.reopen(); })) {
    return;
  }
  // Once the installer has agreed to end, a new launch is a new installer.
  QObject::connect(&application, &platform::Application::terminationConfirmed,
                   [&instance] { instance.release(); });
  InstallerEnvironment environment{settings, &application.mainThread(),
                                   platform::SystemServices::live()};
  InstallerWindow window(origin, std::move(strings),
                         std::make_unique<MacInstallerService>(origin, std::move(environment)),
                         application);
  application.setDelegate(&window);
  application.run();
  // Cleared while `window` still exists, so the application is not left with a dangling delegate.
  application.setDelegate(nullptr);
}

}  // namespace corvane
