#include "app/entry/installer_main.h"

#include <QApplication>
#include <QIcon>

#include "app/configuration/installer_configuration.h"
#include "app/configuration/language_choice.h"
#include "app/entry/application_start.h"
#include "app/entry/desktop_identity.h"
#include "foundation/errors.h"
#include "platform/languages/preferred_languages.h"
#include "platform/log/system_log.h"
#include "platform/main_bundle/main_bundle.h"
#include "platform/paths/user_folders.h"
#include "platform/qt/display_failure.h"
#include "platform/qt/interface_language.h"

namespace corvane {

void Main::main() {
  Settings settings = buildSettings();
  // "~/Applications" and the menu's folder are this user's: the effective user's, not whoever's
  // HOME a root run inherited.
  platform::resolveUserFolders(settings);
  // A configuration problem ends the program at once, with status 0 and no window; one line on
  // the system log and standard error says which, so that support can tell why nothing happened.
  std::optional<platform::Bundle> bundle;
  std::optional<InstallerConfiguration> configuration;
  try {
    bundle = platform::requireMainBundle();
    const ConfigurationSource source{
        [&] { return bundle->stringValue("InstallerOrigin"); },
        [&] { return platform::requireResource(*bundle, "Locales", "json"); }};
    configuration = loadConfiguration(source, allowedOrigins(settings));
  } catch (const ConfigurationError& error) {
    platform::writeFailureLog("configuration", error.what());
    return;
  } catch (const PlatformError& error) {
    platform::writeFailureLog("configuration", error.what());
    return;
  }

  // A regular application with windows from here on. Qt sees no argument of the command line:
  // the installer takes none.
  int argc = 1;
  // The program name is also the window's X11 class.
  char name[] = "corvane-installer";
  char* argv[] = {name, nullptr};
  // No display, or one that goes away later, ends the run with one failure line and status 1.
  platform::endOnDisplayFailure();
  QApplication application(argc, argv);
  platform::displayIsOpen();
  // Taskbars and docks group the window with the installer's desktop entry by this name (the
  // Wayland application id); on X11 the window's class matches the entry.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(installerDesktopFileName));
  // Where no desktop entry is found, the window shows the bundle's own icon.
  QGuiApplication::setWindowIcon(QIcon(QString::fromStdString(
      (bundle->bundleURL() / "Contents/Resources/app.corvane.installer.png").string())));

  const std::vector<std::string> preferred = platform::preferredLanguages();
  // Screen readers learn the window's language, and a right-to-left one mirrors the window.
  platform::useInterfaceLanguage(chooseLanguage(preferred, configuration->localeTables));
  StringsTable strings = chooseStrings(preferred, configuration->localeTables);
  startApplication(configuration->origin, std::move(strings), settings, bundle->bundleURL());
}

}  // namespace corvane
