/*
 * Sets up one desktop session in a temporary folder and writes proxy settings into it. The
 * constructor makes the folders and runs a session bus there, for GNOME and KDE alike. The setters
 * then either run the gsettings tool against that bus or rewrite KDE's file directly. All of them
 * lean on environment(), whose list goes to the bus, to the gsettings tool and, through
 * applyToProcess(), to the test process, so that they agree on the same folder and bus address.
 */
#include "tests/support/desktop/desktop_proxy_settings.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/process/process_runner.h"

namespace corvane::testing {

DesktopProxySettings::DesktopProxySettings(Desktop desktop) : desktop_(desktop) {
  std::filesystem::create_directories(folder_ / "config");
  std::filesystem::create_directories(folder_ / "run");
  ::chmod((folder_ / "run").c_str(), 0700);
  const std::filesystem::path socket = folder_ / "run/bus";
  // This must be set before environment() is called below, because the list it returns carries the
  // address.
  busAddress_ = "unix:path=" + socket.string();
  ProgramLaunch launch;
  // With --nofork the daemon stays the process started here, so poll() and the later SIGTERM reach
  // the bus itself and not a parent that has already left.
  launch.command = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=" + busAddress_};
  // The bus starts the dconf service with its own environment: it must write to this folder.
  launch.environment = environment();
  launch.outputFile = folder_ / "bus.log";
  launch.deathSignal = SIGTERM;
  launch.ownProcessGroup = true;
  bus_.emplace(launch);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The socket file is the sign that the bus has bound its address. The wait ends early if the
  // program has ended, and after 20 seconds in any case; the bus's own log then becomes the error
  // text.
  while (!std::filesystem::exists(socket)) {
    if (bus_->poll() || std::chrono::steady_clock::now() > deadline) {
      std::ifstream log(folder_ / "bus.log");
      throw std::runtime_error("the session bus did not start: " +
                               std::string(std::istreambuf_iterator<char>(log), {}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

DesktopProxySettings::~DesktopProxySettings() {
  // The variables go back first, while the bus they name is still running; only then is it asked
  // to end, with ten seconds to do so.
  applied_.clear();
  if (bus_) {
    bus_->signal(SIGTERM);
    bus_->finish(std::chrono::seconds(10));
  }
}

std::vector<std::string> DesktopProxySettings::environment() const {
  return {"HOME=" + folder_.path().string(),
          "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
          "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
          "XDG_DATA_DIRS=/usr/local/share:/usr/share",
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
          "PATH=/usr/local/bin:/usr/bin:/bin",
          std::string("XDG_CURRENT_DESKTOP=") + (desktop_ == Desktop::gnome ? "GNOME" : "KDE")};
}

void DesktopProxySettings::applyToProcess() {
  for (const std::string& entry : environment()) {
    const auto equals = entry.find('=');
    // Splits at the first '=' only, since a value may hold more:
    // "DBUS_SESSION_BUS_ADDRESS=unix:path=/t/run/bus" gives the value "unix:path=/t/run/bus".
    applied_.push_back(std::make_unique<RestoredEnvironmentVariable>(entry.substr(0, equals),
                                                                     entry.substr(equals + 1)));
  }
  // A test runner's own desktop must not decide which plugin libproxy takes.
  for (const char* name : {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"}) {
    // The guard is made before unsetenv, while the variable still has its old value.
    applied_.push_back(std::make_unique<RestoredEnvironmentVariable>(name));
    ::unsetenv(name);
  }
}

void DesktopProxySettings::gsettings(const std::vector<std::string>& arguments) const {
  platform::ToolRun run;
  run.timeLimit = std::chrono::seconds(30);
  run.environment = environment();
  // Names the backend outright, so that GSettings does not choose another by itself. It is added
  // for this tool only and is not part of environment().
  run.environment->push_back("GSETTINGS_BACKEND=dconf");
  platform::runTool("/usr/bin/gsettings", arguments, run);
}

void DesktopProxySettings::writeKdeSettings(const std::string& lines) const {
  // Each call replaces the whole file, so nothing of an earlier setting survives; `lines` must
  // bring its own line ends.
  std::ofstream out(folder_ / "config/kioslaverc", std::ios::trunc);
  out << "[Proxy Settings]\n" << lines;
  // Flushing here brings a failed write to light; the stream's destructor would swallow it.
  if (!out.flush()) {
    throw std::runtime_error("cannot write kioslaverc");
  }
}

void DesktopProxySettings::manual(const std::string& host, std::uint16_t port) {
  if (desktop_ == Desktop::kde) {
    const std::string proxy = "http://" + host + ":" + std::to_string(port);
    writeKdeSettings("ProxyType=1\nhttpProxy=" + proxy + "\nhttpsProxy=" + proxy + "\n");
    return;
  }
  for (const char* scheme : {"http", "https"}) {
    const std::string schema = std::string("org.gnome.system.proxy.") + scheme;
    gsettings({"set", schema, "host", host});
    gsettings({"set", schema, "port", std::to_string(port)});
  }
  // The mode comes last, so that switching to manual does not take effect before the host and port
  // are in place.
  gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
}

void DesktopProxySettings::automatic(const std::string& pacAddress) {
  if (desktop_ == Desktop::kde) {
    // KDE keeps the two automatic modes apart by number: 3 without an address, 2 with the script's
    // address. GNOME below has one mode, "auto", and stores the address even when it is empty.
    writeKdeSettings(pacAddress.empty() ? "ProxyType=3\n"
                                        : "ProxyType=2\nProxy Config Script=" + pacAddress + "\n");
    return;
  }
  gsettings({"set", "org.gnome.system.proxy", "autoconfig-url", pacAddress});
  gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
}

}  // namespace corvane::testing
