// A desktop session's proxy settings for a test, in a private folder: GNOME's in dconf behind
// GSettings, written through a session bus of the test's own (dbus-daemon, which starts the
// dconf service), or KDE's in kioslaverc. The variables a login of that desktop sets point at
// it; the bus is stopped when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process/restored_environment.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

class DesktopProxySettings {
 public:
  enum class Desktop { gnome, kde };

  // Throws std::runtime_error when the session bus does not start.
  explicit DesktopProxySettings(Desktop desktop);
  ~DesktopProxySettings();
  DesktopProxySettings(const DesktopProxySettings&) = delete;
  DesktopProxySettings& operator=(const DesktopProxySettings&) = delete;

  // The proxy for every protocol set by hand ("manual").
  void manual(const std::string& host, std::uint16_t port);
  // Proxies from a PAC file ("automatic"); an empty address means WPAD finds it.
  void automatic(const std::string& pacAddress);

  // The session's variables, as its login sets them: HOME, the XDG folders, the bus, PATH and
  // XDG_CURRENT_DESKTOP ("GNOME" or "KDE") and nothing more, so that the installer must make
  // libproxy see the desktop itself.
  std::vector<std::string> environment() const;
  // The same variables in this test's own process until the object goes.
  void applyToProcess();

 private:
  void gsettings(const std::vector<std::string>& arguments) const;
  void writeKdeSettings(const std::string& lines) const;

  Desktop desktop_;
  TemporaryDirectory folder_;
  std::string busAddress_;
  std::optional<SpawnedProgram> bus_;
  std::vector<std::unique_ptr<RestoredEnvironmentVariable>> applied_;
};

}  // namespace corvane::testing
