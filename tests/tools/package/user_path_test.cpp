// The whole path a new user takes, as one case: the installer's package with production settings
// (built here with a publisher root and loopback origins of this test), its files where dpkg puts
// them, started through its desktop entry by a normal user (uid 65534) whose home has a space in
// its path and no ~/Applications, under an X server. It installs the app into ~/Applications,
// launches it, puts it in the menu, and on a second run replaces it with a newer release.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundle/bundle.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/process/x_server.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/sample_release.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"
#include "tools/release/served_tree_config.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t user = 65534;
// The origins are compiled into the installer, so its server listens on a port fixed here (./dev
// test keeps it out of the kernel's automatic choices).
constexpr int port = 47821;
// The release preset's team: the test's PKI signs for it.
constexpr const char* team = "CORVANE001";

std::string origin() {
  return "https://127.0.0.1:" + std::to_string(port);
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Runs a program to its end with exactly `environment`; throws with its output when it fails.
std::string runChecked(const std::vector<std::string>& command, const fs::path& output,
                       const std::vector<std::string>& environment = environmentWith({})) {
  ProgramLaunch launch;
  launch.command = command;
  launch.environment = environment;
  launch.outputFile = output;
  fs::remove(output);
  SpawnedProgram program(launch);
  const int status = program.finish(1800s);
  const std::string text = fs::exists(output) ? readFile(output) : "";
  if (status != 0) {
    throw std::runtime_error(command.front() + " exited with " + std::to_string(status) + ":\n" +
                             text.substr(text.size() > 4000 ? text.size() - 4000 : 0));
  }
  return text;
}

// The processes of `uid` whose program lies below `folder`.
std::vector<pid_t> processesOf(uid_t uid, const fs::path& folder) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    struct stat status {};
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path() / "exe", error).string();
    if (error || ::stat(entry.path().c_str(), &status) != 0 || status.st_uid != uid) {
      continue;
    }
    if (target.rfind(folder.string() + "/", 0) == 0) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The user's running installers, by their program's name (their program lies in another mount
// namespace, where /opt is the package's).
std::vector<pid_t> installersOf(uid_t uid) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    struct stat status {};
    if (name.find_first_not_of("0123456789") != std::string::npos ||
        ::stat(entry.path().c_str(), &status) != 0 || status.st_uid != uid) {
      continue;
    }
    // An installer that has ended but is not yet reaped (its parent, gtk-launch, is gone) counts
    // as ended: its state in /proc/PID/stat, after the name in parentheses, is Z.
    std::error_code error;
    if (!fs::exists(entry.path() / "stat", error)) {
      continue;
    }
    const std::string stat = readFile(entry.path() / "stat");
    const std::size_t nameEnd = stat.rfind(") ");
    if (nameEnd != std::string::npos && stat.find("(corvane-install)") != std::string::npos &&
        stat.compare(nameEnd + 2, 1, "Z") != 0) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

void stopProcesses(const std::vector<pid_t>& processes) {
  for (const pid_t pid : processes) {
    ::kill(pid, SIGKILL);
  }
}

// An X server of the test's own; the user's programs connect through its socket.
class Display {
 public:
  explicit Display(const fs::path& folder) : server_(folder / "xvfb.log", {"-ac"}) {}
  const std::string& name() const { return server_.name(); }

  // Whether a window of that title is shown.
  bool shows(const std::string& title, const fs::path& scratch) const {
    try {
      return !runChecked({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", title},
                         scratch / "xdotool.out", environmentWith({"DISPLAY=" + name()}))
                  .empty();
    } catch (const std::exception&) {
      return false;  // xdotool exits 1 while there is none
    }
  }
  void screenshot(const fs::path& file, const fs::path& scratch) const {
    runChecked({"/usr/bin/import", "-window", "root", file.string()}, scratch / "import.out",
               environmentWith({"DISPLAY=" + name()}));
  }

 private:
  XServer server_;
};

// nginx serving the release tree on the port the installer was built for.
class FixedPortReleaseServer {
 public:
  FixedPortReleaseServer(const fs::path& tree, const ServerCredentials& credentials,
                         const fs::path& state) {
    fs::create_directories(state);
    fs::permissions(state, fs::perms::owner_all);
    tree_.root = tree;
    tree_.certificate = credentials.certificate;
    tree_.privateKey = credentials.privateKey;
    tree_.listen = {"127.0.0.1:" + std::to_string(port)};
    tree_.stateFolder = state;
    // Slow enough that the window's download can be seen.
    tree_.archiveRate = "256k";
    writeFile(release_tool::configFile(tree_), release_tool::servedTreeConfig(tree_));
    ProgramLaunch launch;
    launch.command = release_tool::nginxCommand(tree_);
    launch.outputFile = state / "nginx.out";
    process_.emplace(launch);
    if (!eventually([] { return acceptsLoopbackConnections(port); }, 30s)) {
      throw std::runtime_error("nginx did not start on port " + std::to_string(port) + ": " +
                               readFile(release_tool::errorLogFile(tree_)));
    }
  }
  std::vector<ServedRequest> requests() const {
    return parseServedRequests(readFile(release_tool::accessLogFile(tree_)));
  }

 private:
  release_tool::ServedTree tree_;
  std::optional<SpawnedProgram> process_;
};

struct UserRun {
  std::vector<std::string> phases;  // what the window and the server showed, in order
  std::string log;                  // the installer's standard error
};

TEST(NewUserPath, InstallsFromThePackageIntoAnEmptyHomeThenReplacesTheApp) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: it runs the installer as uid 65534 and mounts the package's "
                    "/opt in a namespace of its own";
  }
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import",
                           "/usr/bin/gtk-launch", "/usr/bin/desktop-file-validate",
                           "/usr/sbin/nginx", "/usr/bin/unshare", "/usr/bin/setpriv"}) {
    if (!fs::exists(tool)) {
      GTEST_SKIP() << tool << " is not installed (./dev setup installs it)";
    }
  }
  if (acceptsLoopbackConnections(port)) {
    GTEST_SKIP() << "port " << port << " is taken; ./dev test gives the suite a network of its own";
  }

  // The package with production settings, this test's publisher root, origins and TLS authority.
  // Its build folder is kept, so that a later run builds only what changed.
  const fs::path work = CORVANE_USER_PATH_WORK_DIR;
  fs::create_directories(work);
  const codesign::DevelopmentPki pki = makeTestPki(team);
  writeFile(work / "publisher-root.pem", pki.rootPem);
  fs::remove_all(work / "tls");
  TestCertificateAuthority authority(work / "tls");
  const ServerCredentials credentials = authority.issueServerCertificate({"127.0.0.1"});
  ::chmod((work / "tls").c_str(), 0755);
  ::chmod(authority.certificateFile().c_str(), 0644);
  const fs::path build = work / "build";
  runChecked({"/usr/bin/cmake", "-S", CORVANE_SOURCE_DIR, "-B", build.string(), "--preset",
              "package", "-DCORVANE_ANCHOR_FILE=" + (work / "publisher-root.pem").string(),
              "-DCORVANE_PRODUCTION_ORIGIN=" + origin(),
              "-DCORVANE_PREVIEW_ORIGIN=https://localhost:" + std::to_string(port),
              "-DCORVANE_STORAGE_BASE_URL=" + origin(),
              "-DCORVANE_EXTRA_TRUST_FILE=" + authority.certificateFile().string()},
             work / "configure.log");
  runChecked({"/usr/bin/cmake", "--build", build.string()}, work / "build.log");
  fs::remove_all(work / "packages");
  runChecked({"/usr/bin/cpack", "--config", (build / "CPackConfig.cmake").string(), "-B",
              (work / "packages").string()},
             work / "cpack.log");
  fs::path installerPackage;
  for (const auto& entry : fs::directory_iterator(work / "packages")) {
    if (entry.path().filename().string().rfind("corvane-installer_", 0) == 0) {
      installerPackage = entry.path();
    }
  }
  ASSERT_FALSE(installerPackage.empty()) << readFile(work / "cpack.log");

  // Its files as dpkg lays them out, in a root the user can read.
  TemporaryDirectory folder;
  ::chmod(folder.path().c_str(), 0755);
  const fs::path root = folder / "root";
  runChecked({"/usr/bin/dpkg-deb", "-x", installerPackage.string(), root.string()},
             folder / "dpkg-deb.log");

  // The user's home: a space in its path, nothing in it; its own temporary folder.
  const fs::path home = folder / "home of a user";
  const fs::path temporary = folder / "tmp";
  for (const fs::path& made : {home, temporary}) {
    fs::create_directory(made);
    ASSERT_EQ(::chown(made.c_str(), user, user), 0);
    ASSERT_EQ(::chmod(made.c_str(), 0700), 0);
  }
  const fs::path applications = home / "Applications";
  const fs::path app = applications / "Corvane.app";
  const fs::path entry = home / ".local/share/applications/app.corvane.desktop.desktop";

  // The releases, signed for the team the installer trusts.
  const fs::path tree = folder / "tree";
  const auto publish = [&](const std::string& version) {
    SampleRelease release;
    release.version = version;
    release.storage = origin();
    release.app = TestApp::window;
    release.teamIdentifier = team;
    publishSampleRelease(tree, folder / ("build-" + version), pki, release);
  };
  publish("2.0.0");
  FixedPortReleaseServer server(tree, credentials, folder / "server");
  Display display(folder.path());
  const fs::path artifacts = work / "artifacts";
  fs::remove_all(artifacts);
  fs::create_directories(artifacts);

  // The installer's desktop entry, started as the menu starts it, by the user, in a mount
  // namespace where the package's /opt is the system's.
  const auto runInstaller = [&](const std::string& name) {
    const fs::path output = folder / (name + ".log");
    const std::size_t earlierRequests = server.requests().size();
    ProgramLaunch launch;
    launch.command = {"/usr/bin/unshare",
                      "--mount",
                      "--propagation",
                      "private",
                      "/bin/sh",
                      "-c",
                      "mount --bind \"$1\" /opt && exec /usr/bin/setpriv --reuid=65534 "
                      "--regid=65534 --clear-groups /usr/bin/gtk-launch app.corvane.installer",
                      "sh",
                      (root / "opt").string()};
    launch.environment =
        std::vector<std::string>{"HOME=" + home.string(),
                                 "PATH=" + (root / "usr/bin").string() + ":/usr/bin:/bin",
                                 "XDG_DATA_DIRS=" + (root / "usr/share").string() + ":/usr/share",
                                 "DISPLAY=" + display.name(),
                                 "TMPDIR=" + temporary.string(),
                                 "LANG=C.UTF-8",
                                 "QT_QPA_PLATFORM=xcb"};
    launch.outputFile = output;
    launch.ownProcessGroup = true;
    SpawnedProgram launcher(launch);
    EXPECT_EQ(launcher.finish(60s), 0) << readFile(output);

    UserRun run;
    bool shown = false;
    const bool ended = eventually(
        [&] {
          if (!shown && display.shows("^Corvane Installer$", folder.path())) {
            shown = true;
            run.phases.push_back("window");
            display.screenshot(artifacts / (name + "-window.png"), folder.path());
          }
          return shown && installersOf(user).empty();
        },
        300s);
    if (!ended) {
      display.screenshot(artifacts / (name + "-not-finished.png"), folder.path());
      stopProcesses(installersOf(user));
    }
    const std::vector<ServedRequest> requests = server.requests();
    for (std::size_t index = earlierRequests; index < requests.size(); ++index) {
      const ServedRequest& request = requests[index];
      const bool manifest = request.uri.rfind("/api/desktop/install/v2/mac/", 0) == 0;
      const std::string what = manifest ? "manifest" : "archive";
      if (run.phases.empty() || run.phases.back() != what) {
        run.phases.push_back(what);
      }
    }
    if (!display.shows("^Corvane Installer$", folder.path())) {
      run.phases.push_back("quit");
    }
    run.log = readFile(output);
    return run;
  };

  const UserRun first = runInstaller("first");
  const std::vector<std::string> expected = {"window", "manifest", "archive", "quit"};
  EXPECT_EQ(first.phases, expected) << first.log;
  ASSERT_TRUE(fs::is_directory(applications)) << first.log;
  struct stat made {};
  ASSERT_EQ(::stat(applications.c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, user);
  EXPECT_EQ(made.st_mode & 07777, 0755u);
  const auto installed = platform::Bundle::open(app);
  ASSERT_TRUE(installed) << first.log;
  EXPECT_EQ(installed->stringValue("CFBundleVersion"), "2.0.0");
  EXPECT_TRUE(eventually([&] { return !processesOf(user, app).empty(); }, 30s))
      << "the installed app is not running";
  ASSERT_TRUE(fs::is_regular_file(entry)) << first.log;
  const std::string text = readFile(entry);
  EXPECT_NE(text.find("Exec=\"" + (app / "Contents/MacOS/Corvane").string() + "\"\n"),
            std::string::npos)
      << text;
  const ProgramRun validated = runProgram("/usr/bin/desktop-file-validate", {entry.string()});
  EXPECT_EQ(validated.status, 0) << validated.output << validated.error;

  // A newer release: the user quits the app, runs the installer again, and it replaces the app.
  publish("2.1.0");
  stopProcesses(processesOf(user, app));
  ASSERT_TRUE(eventually([&] { return processesOf(user, app).empty(); }, 30s));
  const UserRun second = runInstaller("second");
  EXPECT_EQ(second.phases, expected) << second.log;
  const auto replaced = platform::Bundle::open(app);
  ASSERT_TRUE(replaced) << second.log;
  EXPECT_EQ(replaced->stringValue("CFBundleVersion"), "2.1.0");
  EXPECT_TRUE(eventually([&] { return !processesOf(user, app).empty(); }, 30s));
  std::vector<std::string> leftovers;
  for (const auto& item : fs::directory_iterator(applications)) {
    leftovers.push_back(item.path().filename().string());
  }
  // The installation lock's file stays, for the next installer.
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers, (std::vector<std::string>{".corvane-install.lock", "Corvane.app"}));
  EXPECT_EQ(readFile(entry), text) << "the entry's path stays the same across updates";
  stopProcesses(processesOf(user, app));
}

}  // namespace
}  // namespace corvane::testing
