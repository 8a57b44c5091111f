// The installer bundle as a user runs it: under an X server with a window manager, against a
// release service on the loopback origin of the test's own installer build, whose trust file and
// folders lie in the test's build folder. It installs the signed sample app into the
// applications folder, puts it in the menu (gtk-launch starts it from its desktop entry) and quits;
// without the service it shows its failure and ends on SIGTERM.
// Screenshots of the download and of the failure are kept in the test's artefacts folder.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "corvane/build_config.h"
#include "foundation/architecture.h"
#include "platform/bundle/bundle.h"
#include "platform/system/current_architecture.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/process/x_server.h"
#include "tests/support/temporary_directory.h"
#include "tools/release/served_tree_config.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ProgramLaunch;
using testing::SpawnedProgram;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

const fs::path artifacts = CORVANE_E2E_ARTIFACTS;
const fs::path pki = CORVANE_DEV_PKI;

template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds timeout = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Variables set for a program of this test; those mapped to nothing are removed.
using Environment = std::map<std::string, std::optional<std::string>>;

// A program of this test: the test's environment changed by `environment`, its output and errors
// appended to `output`, in a process group of its own so that stopping it stops what it started.
ProgramLaunch launchOf(std::vector<std::string> command, const Environment& environment,
                       const fs::path& output, std::vector<int> inheritedDescriptors = {}) {
  std::vector<std::string> set;
  std::vector<std::string> removed;
  for (const auto& [name, value] : environment) {
    if (value) {
      set.push_back(name + "=" + *value);
    } else {
      removed.push_back(name);
    }
  }
  ProgramLaunch launch;
  launch.command = std::move(command);
  launch.environment = testing::environmentWith(set, removed);
  launch.outputFile = output;
  launch.inheritedDescriptors = std::move(inheritedDescriptors);
  launch.ownProcessGroup = true;
  return launch;
}

// Runs a tool to its end and gives its output; throws when it fails.
std::string run(const std::vector<std::string>& command, const fs::path& scratch,
                const Environment& environment = {}) {
  const fs::path output = scratch / "output.txt";
  fs::remove(output);
  SpawnedProgram tool(launchOf(command, environment, output));
  const int status = tool.wait(120s).value_or(-1);
  std::string text = fs::exists(output) ? testing::readFile(output) : "";
  if (status != 0) {
    throw std::runtime_error(command.front() + " exited with " + std::to_string(status) + ": " +
                             text);
  }
  return text;
}

// An X server of its own (the display number it chose) with openbox managing its windows.
class Display {
 public:
  explicit Display(const fs::path& folder)
      : folder_(folder), server_(folder / "xvfb.log"), name_(server_.name()) {
    manager_.emplace(launchOf(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                              environment(), folder / "openbox.log"));
    if (!eventually(
            [&] {
              try {
                return run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, folder_,
                           environment())
                           .find("window id") != std::string::npos;
              } catch (const std::exception&) {
                return false;
              }
            },
            30s)) {
      throw std::runtime_error("openbox did not start");
    }
  }

  Environment environment() const { return {{"DISPLAY", name_}}; }

  void screenshotOf(const std::string& window, const fs::path& file) const {
    run({"/usr/bin/import", "-frame", "-window", window, file.string()}, folder_, environment());
  }

  void screenshot(const fs::path& file) const {
    run({"/usr/bin/import", "-window", "root", file.string()}, folder_, environment());
  }

  // The installer's window, once it is mapped: by its English title, or by its class (the title
  // follows the language).
  std::optional<std::string> installerWindow(bool byClass = false) const {
    try {
      const auto ids =
          run({"/usr/bin/xdotool", "search", "--onlyvisible", byClass ? "--class" : "--name",
               byClass ? "^corvane-installer$" : "^Corvane Installer$"},
              folder_, environment());
      const auto end = ids.find('\n');
      return ids.empty() ? std::nullopt : std::optional(ids.substr(0, end));
    } catch (const std::exception&) {
      return std::nullopt;  // xdotool exits 1 while there is none
    }
  }

  // The desktop app's window (the launched sample app's), by its class.
  std::optional<std::string> appWindow() const {
    std::optional<std::string> found;
    eventually(
        [&] {
          try {
            const auto ids =
                run({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "^Corvane$"},
                    folder_, environment());
            found = ids.substr(0, ids.find('\n'));
            return !found->empty();
          } catch (const std::exception&) {
            return false;
          }
        },
        30s);
    return found && !found->empty() ? found : std::nullopt;
  }

  std::string windowClass(const std::string& window) const {
    try {
      return run({"/usr/bin/xprop", "-id", window, "WM_CLASS"}, folder_, environment());
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  void press(const std::string& window, const std::string& key) const {
    run({"/usr/bin/xdotool", "key", "--window", window, key}, folder_, environment());
  }

  // Whether the strip of the window where the progress bar stands is empty (the bar is hidden).
  bool progressBarHidden(const std::string& window) const {
    const fs::path shot = folder_ / "window.png";
    try {
      run({"/usr/bin/import", "-window", window, shot.string()}, folder_, environment());
      const auto deviation = run({"/usr/bin/convert", shot.string(), "-crop", "392x12+24+100",
                                  "+repage", "-format", "%[fx:standard_deviation]", "info:"},
                                 folder_);
      return std::stod(deviation) == 0;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  fs::path folder_;
  testing::XServer server_;
  std::string name_;
  std::optional<SpawnedProgram> manager_;
};

// nginx serving the release tree on the build's origin, slowly enough that the download shows.
class SlowReleaseServer {
 public:
  SlowReleaseServer(const fs::path& tree, const fs::path& tls, const fs::path& state, int port) {
    fs::create_directories(state);
    fs::permissions(state, fs::perms::owner_all);
    tree_.root = tree;
    tree_.certificate = tls / "server.pem";
    tree_.privateKey = tls / "server.key";
    tree_.listen = {"127.0.0.1:" + std::to_string(port)};
    if (testing::readFile("/proc/net/if_inet6").find(" lo\n") != std::string::npos) {
      tree_.listen.push_back("[::1]:" + std::to_string(port));
    }
    tree_.stateFolder = state;
    std::string config = release_tool::servedTreeConfig(tree_);
    const auto http = config.find("http {\n");
    config.insert(http + 7, "  limit_rate 24k;\n");
    testing::writeFile(release_tool::configFile(tree_), config);
    process_.emplace(
        launchOf(release_tool::nginxCommand(tree_), Environment{}, state / "nginx.out"));
    if (!eventually([&] { return accepts(port); }, 30s)) {
      throw std::runtime_error("nginx did not start: " +
                               testing::readFile(release_tool::errorLogFile(tree_)));
    }
  }
  std::string accessLog() const { return testing::readFile(release_tool::accessLogFile(tree_)); }

 private:
  static bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  release_tool::ServedTree tree_;
  std::optional<SpawnedProgram> process_;
};

// A certificate authority (written to the build's trust file) and a server certificate for the
// loopback names.
void makeTls(const fs::path& tls) {
  fs::create_directories(tls);
  const auto key = [](const fs::path& file) {
    return std::vector<std::string>{
        "-newkey", "ec",      "-pkeyopt",   "ec_paramgen_curve:prime256v1",
        "-nodes",  "-keyout", file.string()};
  };
  auto ca = std::vector<std::string>{"/usr/bin/openssl",
                                     "req",
                                     "-x509",
                                     "-days",
                                     "2",
                                     "-subj",
                                     "/CN=Corvane Installer Test CA",
                                     "-out",
                                     (tls / "ca.pem").string(),
                                     "-addext",
                                     "basicConstraints=critical,CA:TRUE",
                                     "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"};
  const auto caKey = key(tls / "ca.key");
  ca.insert(ca.end(), caKey.begin(), caKey.end());
  run(ca, tls);
  auto request = std::vector<std::string>{
      "/usr/bin/openssl",           "req", "-new", "-subj", "/CN=localhost", "-out",
      (tls / "server.csr").string()};
  const auto serverKey = key(tls / "server.key");
  request.insert(request.end(), serverKey.begin(), serverKey.end());
  run(request, tls);
  testing::writeFile(tls / "server.ext",
                     "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
  run({"/usr/bin/openssl", "x509", "-req", "-in", (tls / "server.csr").string(), "-CA",
       (tls / "ca.pem").string(), "-CAkey", (tls / "ca.key").string(), "-CAcreateserial", "-days",
       "2", "-extfile", (tls / "server.ext").string(), "-out", (tls / "server.pem").string()},
      tls);
  const fs::path trust(build::extraTrustFile);
  fs::create_directories(trust.parent_path());
  fs::copy_file(tls / "ca.pem", trust, fs::copy_options::overwrite_existing);
}

// By the programs' paths as the kernel gives them, links resolved: the folder is resolved too, for
// a build tree reached through a symbolic link.
std::vector<pid_t> processesRunningFrom(const fs::path& folder) {
  std::error_code unresolved;
  fs::path resolved = fs::weakly_canonical(folder, unresolved);
  if (unresolved) {
    resolved = folder;
  }
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code error;
    const auto executable = fs::read_symlink(entry.path() / "exe", error).string();
    if (!error && executable.rfind(resolved.string() + "/", 0) == 0) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

void stopProcessesRunningFrom(const fs::path& folder) {
  for (const pid_t pid : processesRunningFrom(folder)) {
    ::kill(pid, SIGKILL);
  }
  eventually([&] { return processesRunningFrom(folder).empty(); }, 30s);
}

std::vector<fs::path> privateFolders(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".corvane-install-", 0) == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// The most bytes the server has sent on one connection of `port` that is still open (what the
// kernel counts as acknowledged by the client).
std::uint64_t bytesServedOnOpenConnection(int port, const fs::path& scratch) {
  std::string sockets;
  try {
    sockets = run({"/usr/bin/ss", "-H", "-t", "-i", "state", "established",
                   "( sport = :" + std::to_string(port) + " )"},
                  scratch);
  } catch (const std::exception&) {
    return 0;
  }
  std::uint64_t most = 0;
  static const std::regex acked("bytes_acked:([0-9]+)");
  for (auto it = std::sregex_iterator(sockets.begin(), sockets.end(), acked);
       it != std::sregex_iterator(); ++it) {
    most = std::max<std::uint64_t>(most, std::stoull((*it)[1].str()));
  }
  return most;
}

// Copies of the desktop app running anywhere on the machine (other tests start them): the
// installer rightly refuses to install while one runs.
std::vector<pid_t> desktopAppsRunning() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    const auto executable = fs::read_symlink(entry.path() / "exe", error).string();
    if (!error && executable.find("/Corvane.app/Contents/MacOS/") != std::string::npos) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// What the developer's own demo holds in this build tree: its port (the build's own origin) and
// its folder. The test needs neither: it holds the port for its whole run when nothing else does,
// and leaves both as they were.
class DemoLeftAlone {
 public:
  DemoLeftAlone() : before_(inventory()) {
    const std::string origin = CORVANE_DEMO_ORIGIN;
    const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 1) == 0) {
      held_ = fd;
    } else if (fd >= 0) {
      ::close(fd);  // taken already, by the demo or anything else
    }
  }
  ~DemoLeftAlone() {
    if (held_ >= 0) {
      ::close(held_);
    }
  }
  DemoLeftAlone(const DemoLeftAlone&) = delete;
  DemoLeftAlone& operator=(const DemoLeftAlone&) = delete;

  void expectUnchanged() const {
    EXPECT_EQ(inventory(), before_) << "the test changed " << CORVANE_DEMO_FOLDER;
  }

 private:
  // Every item under the demo's folder with its size and change time; empty when there is none.
  static std::vector<std::string> inventory() {
    std::vector<std::string> items;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(CORVANE_DEMO_FOLDER, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
      struct stat status {};
      if (::lstat(entry->path().c_str(), &status) == 0) {
        items.push_back(entry->path().string() + " " + std::to_string(status.st_size) + " " +
                        std::to_string(status.st_ctim.tv_sec) + "." +
                        std::to_string(status.st_ctim.tv_nsec));
      }
    }
    std::sort(items.begin(), items.end());
    return items;
  }

  std::vector<std::string> before_;
  int held_ = -1;
};

// The installer leaves the app it launched running; the test ends it on every way out.
struct StopsWhatRunsFrom {
  fs::path folder;
  ~StopsWhatRunsFrom() { stopProcessesRunningFrom(folder); }
};

TEST(InstallerEndToEnd, InstallsTheSampleAppAndQuitsThenShowsAFailure) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/import", "/usr/bin/convert",
        "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/sbin/nginx", "/usr/bin/openssl", "/usr/bin/ss",
        "/usr/bin/gtk-launch", "/usr/bin/desktop-file-validate"}) {
    if (!fs::exists(tool)) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  const DemoLeftAlone demo;
  const std::string origin(build::productionOrigin);
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  const fs::path applications(build::applicationsFolder);
  const fs::path installed = applications / "Corvane.app";
  const fs::path menuEntry = fs::path(build::desktopEntryFolder) / "app.corvane.desktop.desktop";
  fs::remove(menuEntry);
  TemporaryDirectory work;
  fs::remove_all(artifacts);  // only this run's screenshots
  fs::create_directories(artifacts);
  fs::create_directories(work / "tmp");
  fs::create_directories(applications);
  stopProcessesRunningFrom(applications);
  const StopsWhatRunsFrom launched{applications};
  fs::remove_all(installed);
  // What an earlier run that was cut short may have left.
  for (const auto& staging : privateFolders(applications)) {
    fs::remove_all(staging);
  }

  // A signed release of the sample app, published for this machine's processor.
  makeTls(work / "tls");
  const auto sample = platform::Bundle::open(CORVANE_SAMPLE_APP);
  ASSERT_TRUE(sample);
  const std::string version = sample->stringValue("CFBundleShortVersionString").value_or("");
  fs::create_directories(work / "staging");
  fs::copy(CORVANE_SAMPLE_APP, work / "staging/Corvane.app",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  run({CORVANE_CODESIGN_TOOL, "sign", "--key", (pki / "leaf.key").string(), "--chain",
       (pki / "chain.pem").string(), "--identifier", "app.corvane.desktop",
       (work / "staging/Corvane.app").string()},
      work.path());
  run({CORVANE_RELEASE_TOOL, "package", "--app", (work / "staging/Corvane.app").string(),
       "--version", version, "--arch", std::string(platform::currentArchitecture().rawValue()),
       "--storage", origin, "--out", (work / "release").string(), "--anchor",
       (pki / "root.pem").string(), "--statement-key", (pki / "statement/leaf.key").string(),
       "--statement-chain", (pki / "statement/chain.pem").string()},
      work.path());

  Display display(work.path());
  // Under AddressSanitizer: Qt's X11 platform plugin talks to D-Bus, and libdbus keeps one buffer
  // of a failed session-bus lookup until exit. Only that library's leaks are let through, and
  // only for the installer run here; the rest of the leak check stays on.
  testing::writeFile(work / "lsan-suppressions.txt", "leak:libdbus-1.so\n");
  // Under ThreadSanitizer: Qt is not instrumented, and its D-Bus and painting threads hand memory
  // over through synchronisation the sanitizer cannot see; its option for such libraries keeps
  // their allocations out of the race check, while the installer's own code stays checked.
  const char* threadOptions = std::getenv("TSAN_OPTIONS");
  const Environment installerEnvironment = {
      {"LSAN_OPTIONS", "suppressions=" + (work / "lsan-suppressions.txt").string()},
      {"TSAN_OPTIONS", std::string(threadOptions != nullptr ? threadOptions : "") +
                           ":ignore_noninstrumented_modules=1"},
      {"DISPLAY", display.environment().at("DISPLAY")},
      {"TMPDIR", (work / "tmp").string()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", std::nullopt},
      {"LC_MESSAGES", std::nullopt},
      {"LANGUAGE", std::nullopt}};
  const std::string program =
      fs::path(CORVANE_INSTALLER_BUNDLE) / "Contents/MacOS/corvane-installer";
  std::uintmax_t archiveBytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work / "release")) {
    if (entry.path().extension() == ".zip") {
      archiveBytes = entry.file_size();
    }
  }
  ASSERT_GT(archiveBytes, 0u);

  {
    SlowReleaseServer server(work / "release", work / "tls", work / "server", port);
    ASSERT_TRUE(eventually([] { return desktopAppsRunning().empty(); }))
        << "another copy of the desktop app keeps running";
    SpawnedProgram installer(launchOf({program}, installerEnvironment, work / "installer.log"));
    // A quarter of the archive is on its way and the download still runs. When a copy that
    // another test started made the attempt fail, Try Again, as a user would, once it is gone.
    int retries = 0;
    const bool downloading = eventually([&] {
      if (bytesServedOnOpenConnection(port, work.path()) > archiveBytes / 4) {
        return true;
      }
      const auto window = display.installerWindow();
      if (window && retries < 5 && desktopAppsRunning().empty() &&
          display.progressBarHidden(*window)) {
        ++retries;
        display.press(*window, "Return");
      }
      return false;
    });
    if (!downloading) {
      display.screenshot(artifacts / "no-download.png");
    }
    ASSERT_TRUE(downloading) << testing::readFile(work / "installer.log") << server.accessLog();
    ASSERT_TRUE(display.installerWindow());
    display.screenshot(artifacts / "download.png");
    // The window's class is the one the installer's desktop entry names (StartupWMClass).
    EXPECT_NE(display.windowClass(*display.installerWindow()).find("\"corvane-installer\""),
              std::string::npos);

    // A copy started by another test may make the attempt fail late, before placement; Try Again.
    eventually(
        [&] {
          if (installer.poll()) {
            return true;
          }
          const auto window = display.installerWindow();
          if (window && retries < 10 && desktopAppsRunning().empty() &&
              display.progressBarHidden(*window)) {
            ++retries;
            display.press(*window, "Return");
          }
          return false;
        },
        180s);
    const auto status = installer.poll();
    if (status != 0) {
      display.screenshot(artifacts / "not-finished.png");
    }
    ASSERT_EQ(status, 0) << testing::readFile(work / "installer.log") << server.accessLog();
    EXPECT_FALSE(display.installerWindow());
  }
  const auto app = platform::Bundle::open(installed);
  ASSERT_TRUE(app) << "nothing installed at " << installed;
  EXPECT_EQ(app->stringValue("CFBundleVersion"), version);
  EXPECT_EQ(app->bundleIdentifier(), "app.corvane.desktop");
  // A name that is not ASCII comes out as the archive means it.
  EXPECT_TRUE(fs::is_regular_file(installed / "Contents/Resources/Notes – café.txt"));
  // The installer launched what it installed, and removed its working and staging folders.
  EXPECT_FALSE(processesRunningFrom(installed).empty());
  EXPECT_TRUE(privateFolders(work / "tmp").empty());
  EXPECT_TRUE(privateFolders(applications).empty());

  // The app is in the menu: its desktop entry is valid, names the app's window class, and starts
  // the installed app as the menu would.
  ASSERT_TRUE(fs::is_regular_file(menuEntry)) << testing::readFile(work / "installer.log");
  run({"/usr/bin/desktop-file-validate", menuEntry.string()}, work.path());
  const std::optional<std::string> appWindow = display.appWindow();
  ASSERT_TRUE(appWindow) << "the launched app shows no window";
  EXPECT_NE(display.windowClass(*appWindow).find("\"Corvane\""), std::string::npos)
      << display.windowClass(*appWindow);
  EXPECT_NE(testing::readFile(menuEntry).find("\nStartupWMClass=Corvane\n"), std::string::npos);
  stopProcessesRunningFrom(applications);
  Environment menu = installerEnvironment;
  menu["XDG_DATA_HOME"] = menuEntry.parent_path().parent_path().string();
  menu["XDG_DATA_DIRS"] = "/usr/share";
  // The entry's desktop file id in full: gtk-launch takes a name that ends in ".desktop", as the
  // bundle identifier does, for the file name itself.
  run({"/usr/bin/gtk-launch", "app.corvane.desktop.desktop"}, work.path(), menu);
  EXPECT_TRUE(eventually([&] { return !processesRunningFrom(installed).empty(); }, 30s))
      << "gtk-launch did not start the installed app";
  stopProcessesRunningFrom(applications);

  // No release service now: the attempt fails, the window says so and offers Retry.
  SpawnedProgram installer(
      launchOf({program}, installerEnvironment, work / "failing-installer.log"));
  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = display.installerWindow()).has_value(); }));
  ASSERT_TRUE(eventually([&] { return display.progressBarHidden(*window); }))
      << "the failure is never shown";
  display.screenshot(artifacts / "failure.png");
  EXPECT_FALSE(installer.poll()) << "a failure keeps the installer open";
  ASSERT_EQ(::kill(installer.pid(), SIGTERM), 0);
  EXPECT_EQ(installer.wait(60s), 0) << testing::readFile(work / "failing-installer.log");
  EXPECT_TRUE(privateFolders(work / "tmp").empty());

  // The same failure in the languages whose scripts need the CJK font, kept for the eye: real
  // glyphs, no boxes (the glyph coverage test checks every text).
  for (const std::string language : {"ja", "ko", "zh_CN", "zh_TW"}) {
    auto environment = installerEnvironment;
    environment["LANGUAGE"] = language;
    const fs::path log = work / ("failing-installer-" + language + ".log");
    SpawnedProgram localized(launchOf({program}, environment, log));
    std::optional<std::string> shown;
    ASSERT_TRUE(eventually([&] { return (shown = display.installerWindow(true)).has_value(); }))
        << language;
    ASSERT_TRUE(eventually([&] { return display.progressBarHidden(*shown); })) << language;
    display.screenshotOf(*shown, artifacts / ("failure-" + language + ".png"));
    ASSERT_EQ(::kill(localized.pid(), SIGTERM), 0);
    EXPECT_EQ(localized.wait(60s), 0) << testing::readFile(log);
  }
  demo.expectUnchanged();
}

}  // namespace
// The lines of `text` that are failure lines of the installer.
std::vector<std::string> failureLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.rfind("Corvane installer: ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// No display to open, no plugin for it, or a display that goes away while the window shows:
// each ends the installer with one failure line that says so, and status 1, not an abort.
TEST(InstallerEndToEnd, WithoutItsDisplayTheInstallerEndsWithOneLineAndStatusOne) {
  TemporaryDirectory work;
  const fs::path runtime = work / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string program =
      (fs::path(CORVANE_INSTALLER_BUNDLE) / "Contents/MacOS/corvane-installer").string();
  const auto ends = [&](const Environment& environment, const std::string& name,
                        const std::function<void(SpawnedProgram&)>& meanwhile) {
    Environment full = environment;
    full["XDG_RUNTIME_DIR"] = runtime.string();
    full["HOME"] = work.path().string();
    const fs::path output = work / (name + ".log");
    SpawnedProgram installer(launchOf({program}, full, output));
    meanwhile(installer);
    const int status = installer.finish(60s);
    return std::pair{status, testing::readFile(output)};
  };
  const auto nothing = [](SpawnedProgram&) {};

  const struct Case {
    const char* name;
    Environment environment;
    const char* line;
  } cases[] = {
      {"no X server",
       {{"DISPLAY", ":4242"}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}},
       "Corvane installer: display: no display can be opened: "},
      {"no such platform plugin",
       {{"QT_QPA_PLATFORM", "corvane-missing"}},
       "Corvane installer: display: no display can be opened: "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto [status, output] = ends(row.environment, row.name, nothing);
    EXPECT_EQ(status, 1) << output;
    const std::vector<std::string> lines = failureLines(output);
    ASSERT_EQ(lines.size(), 1u) << output;
    EXPECT_EQ(lines.front().rfind(row.line, 0), 0u) << output;
  }
  {
    const auto [status, output] = ends({{"QT_QPA_PLATFORM", "corvane-missing"}}, "plugin", nothing);
    EXPECT_NE(output.find("\"corvane-missing\""), std::string::npos) << output;
  }

  // The window is up, then its X server goes.
  std::optional<testing::XServer> server(std::in_place, work / "xvfb.log");
  const std::string display = server->name();
  const auto [status, output] =
      ends({{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}},
           "lost", [&](SpawnedProgram& installer) {
             const bool shown = eventually(
                 [&] {
                   try {
                     return !run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                                  "^Corvane Installer$"},
                                 work.path(), {{"DISPLAY", display}})
                                 .empty();
                   } catch (const std::exception&) {
                     return false;
                   }
                 },
                 60s);
             EXPECT_TRUE(shown);
             EXPECT_FALSE(installer.poll().has_value());
             server.reset();
           });
  EXPECT_EQ(status, 1) << output;
  const std::vector<std::string> lines = failureLines(output);
  ASSERT_FALSE(lines.empty()) << output;
  EXPECT_EQ(lines.back().rfind("Corvane installer: display: the connection to the display broke: "
                               "The X11 connection broke",
                               0),
            0u)
      << output;
  EXPECT_EQ(output.find("XIO:"), std::string::npos) << output;
}

}  // namespace corvane
