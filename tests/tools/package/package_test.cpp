// The Debian packages of the installer and of the publisher's tools, built by `./dev package` with
// a publisher root made here (once at the project's version, once at a later one), unpacked with
// dpkg-deb into a private root and run from there: their fields and lintian's verdict, one version
// everywhere, the files Debian expects, the bundle's layout, the launcher, the configuration check
// of the unpacked installer, the tools' help, the root the packaged tools trust, and dpkg's own
// install, upgrade and removal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bundle/bundle.h"
#include "platform/files/unique_fd.h"
#include "platform/system/current_architecture.h"
#include "tests/support/minimal_root/minimal_root.h"
#include "tests/support/process/headless_compositor.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/release_server/sample_release.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessCompositor;

const fs::path bundleInRoot = "opt/corvane-installer/Corvane Installer.app";
constexpr const char* team = "TESTTEAM01";
// The version ./dev package --version gives the next release's packages.
constexpr std::string_view laterVersion = "1.0.1";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Runs `command` with exactly `environment`; its exit status (128 + signal) and its output.
ProgramRun runWithEnvironment(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment,
                              const fs::path& outputFile) {
  ProgramLaunch launch;
  launch.command = command;
  launch.environment = environment;
  launch.outputFile = outputFile;
  SpawnedProgram program(launch);
  ProgramRun run;
  run.status = program.finish(std::chrono::seconds(60));
  run.output = readFile(outputFile);
  return run;
}

// The unpacked installer where no display can be reached: a program that accepted its
// configuration goes on to the display and fails there; one that refused it ends at once with
// status 0, before it looks for a display.
ProgramRun runWithoutDisplay(const fs::path& program, const fs::path& outputFile) {
  return runWithEnvironment({program.string()},
                            {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "LANG=C.UTF-8",
                             "PATH=/usr/bin:/bin", "HOME=" + outputFile.parent_path().string()},
                            outputFile);
}

class DebianPackages : public ::testing::Test {
 protected:
  // Builds the packages once for every test of this program: first at a later version, as the
  // next release would be packaged (kept aside for the upgrade), then at the project's own.
  static void SetUpTestSuite() {
    const fs::path work = CORVANE_PACKAGE_WORK_DIR;
    fs::create_directories(work);
    pki_.emplace(makeTestPki(team));
    writeFile(work / "publisher-root.pem", pki_->rootPem);
    const std::vector<std::string> anchor = {"--anchor", (work / "publisher-root.pem").string()};
    std::vector<std::string> later = {"package", "--version", std::string(laterVersion)};
    later.insert(later.end(), anchor.begin(), anchor.end());
    std::optional<std::vector<fs::path>> built = buildPackages(later);
    if (!built) {
      return;
    }
    fs::remove_all(work / "later");
    fs::create_directories(work / "later");
    laterPackages_.emplace();
    for (const fs::path& deb : *built) {
      fs::copy_file(deb, work / "later" / deb.filename());
      laterPackages_->push_back(work / "later" / deb.filename());
    }
    // The current packages ship an extra TLS trust file; the later ones, built before, do not.
    writeFile(work / "extra-trust.pem", pki_->rootPem);
    std::vector<std::string> current = {"package", "--extra-trust",
                                        (work / "extra-trust.pem").string()};
    current.insert(current.end(), anchor.begin(), anchor.end());
    packages_ = buildPackages(current);
  }
  // Runs ./dev with `arguments`; the packages it lists, or nothing (and its log) when it fails.
  static std::optional<std::vector<fs::path>> buildPackages(
      const std::vector<std::string>& arguments) {
    const ProgramRun built = runProgram(std::string(CORVANE_SOURCE_DIR) + "/dev", arguments);
    buildLog_ += built.output + built.error;
    if (built.status != 0) {
      return std::nullopt;
    }
    std::vector<fs::path> debs;
    for (const std::string& line : linesOf(built.output)) {
      if (line.size() > 4 && line.substr(line.size() - 4) == ".deb") {
        debs.push_back(line);
      }
    }
    return debs;
  }
  void SetUp() override {
    ASSERT_TRUE(packages_ && laterPackages_) << "./dev package failed:\n" << buildLog_;
    ASSERT_EQ(packages_->size(), 2u) << buildLog_;
    ASSERT_EQ(laterPackages_->size(), 2u) << buildLog_;
  }

  // The package whose file name starts with `name` followed by "_" (of the later version's
  // packages with `later`).
  static fs::path package(const std::string& name, bool later = false) {
    for (const fs::path& file : later ? *laterPackages_ : *packages_) {
      if (file.filename().string().rfind(name + "_", 0) == 0) {
        return file;
      }
    }
    return {};
  }
  static std::string field(const fs::path& deb, const std::string& name) {
    const ProgramRun run = runProgram("/usr/bin/dpkg-deb", {"--field", deb.string(), name});
    std::string value = run.output;
    while (!value.empty() && value.back() == '\n') {
      value.pop_back();
    }
    return value;
  }
  // Unpacks `deb` into root() the way dpkg would lay it out.
  void unpack(const fs::path& deb) {
    ASSERT_FALSE(deb.empty()) << buildLog_;
    const ProgramRun run = runProgram("/usr/bin/dpkg-deb", {"-x", deb.string(), root().string()});
    ASSERT_EQ(run.status, 0) << run.error;
  }
  fs::path root() const { return folder / "root"; }

  TemporaryDirectory folder;
  // Made once for the whole suite: the publisher's PKI, what ./dev package said, its packages.
  inline static std::optional<codesign::DevelopmentPki> pki_;
  inline static std::string buildLog_;
  inline static std::optional<std::vector<fs::path>> packages_;
  inline static std::optional<std::vector<fs::path>> laterPackages_;
};

TEST_F(DebianPackages, NamedAsProductionPackagesWithTheirDependenciesAndNoScripts) {
  const fs::path installer = package("corvane-installer");
  const fs::path tools = package("corvane-publisher-tools");
  ASSERT_FALSE(installer.empty()) << buildLog_;
  ASSERT_FALSE(tools.empty()) << buildLog_;
  EXPECT_EQ(field(installer, "Package"), "corvane-installer");
  EXPECT_EQ(field(tools, "Package"), "corvane-publisher-tools");
  EXPECT_EQ(field(installer, "Description").find("development"), std::string::npos);
  // From dpkg-shlibdeps, and the programs the installer runs.
  const std::string depends = field(installer, "Depends");
  for (const char* needed :
       {"libc6", "libcurl4", "libssl3", "libplist3", "libarchive13", "libqt6widgets6",
        "libproxy1v5", "unzip", "qt6-qpa-plugins", "xdg-utils", "ca-certificates"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
  }
  // A Chinese or Japanese window needs a CJK font; either serves. libproxy reads the GNOME and
  // KDE settings and runs PAC files through its plugins. A Wayland session without XWayland needs
  // Qt's Wayland plugin.
  EXPECT_EQ(field(installer, "Recommends"),
            "fonts-wqy-microhei | fonts-noto-cjk, libproxy1-plugin-gsettings, "
            "libproxy1-plugin-kconfig, libproxy1-plugin-webkit, qt6-wayland");
  for (const fs::path& deb : {installer, tools}) {
    EXPECT_EQ(field(deb, "Maintainer"), "Corvane Installer maintainers <packages@corvane.app>");
  }
  EXPECT_NE(field(tools, "Depends").find("libssl3"), std::string::npos);
  // The programs the tools run: bsdtar packs and unpacks, zipinfo lists.
  for (const char* needed : {"libarchive-tools", "unzip"}) {
    EXPECT_NE(field(tools, "Depends").find(needed), std::string::npos) << field(tools, "Depends");
  }
  // dpkg alone installs, upgrades and removes them.
  for (const fs::path& deb : {installer, tools}) {
    const fs::path control = folder / ("control-" + deb.filename().string());
    ASSERT_EQ(runProgram("/usr/bin/dpkg-deb", {"-e", deb.string(), control.string()}).status, 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(control)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"control", "md5sums"})) << deb;
  }
}

// dpkg acting on a private root of its own (its database under root()/var/lib/dpkg); the
// dependencies are not in that database, so they are not checked there.
ProgramRun dpkgInRoot(const fs::path& root, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {"--root=" + root.string(), "--log=/dev/null", "--force-depends"});
  return runProgram("/usr/bin/dpkg", arguments);
}

TEST_F(DebianPackages, DpkgUpgradesAndRemovesBothPackagesByThemselvesAndLeavesOpt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dpkg installs into a root of its own only as root";
  }
  fs::create_directories(root() / "var/lib/dpkg/info");
  fs::create_directories(root() / "var/lib/dpkg/updates");
  writeFile(root() / "var/lib/dpkg/status", "");
  // Every Debian system has /opt, and no package owns it.
  fs::create_directories(root() / "opt");
  const std::string admin = "--admindir=" + (root() / "var/lib/dpkg").string();

  const struct {
    std::string name;
    fs::path file;  // a file of the package whose replacement the upgrade must show
  } packages[] = {
      {"corvane-installer", root() / bundleInRoot / "Contents/MacOS/corvane-installer"},
      {"corvane-publisher-tools", root() / "usr/bin/corvane-release"},
  };
  for (const auto& each : packages) {
    SCOPED_TRACE(each.name);
    const fs::path current = package(each.name);
    const fs::path next = package(each.name, true);
    ASSERT_FALSE(current.empty() || next.empty()) << buildLog_;
    EXPECT_EQ(field(next, "Version"), laterVersion);

    const ProgramRun installed = dpkgInRoot(root(), {"-i", current.string()});
    ASSERT_EQ(installed.status, 0) << installed.output << installed.error;
    ASSERT_TRUE(fs::is_regular_file(each.file));
    struct stat before {};
    ASSERT_EQ(::stat(each.file.c_str(), &before), 0);

    const ProgramRun upgraded = dpkgInRoot(root(), {"-i", next.string()});
    ASSERT_EQ(upgraded.status, 0) << upgraded.output << upgraded.error;
    const ProgramRun version =
        runProgram("/usr/bin/dpkg-query", {admin, "--show", "--showformat=${Version}", each.name});
    EXPECT_EQ(version.output, laterVersion);
    struct stat after {};
    ASSERT_EQ(::stat(each.file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the upgrade did not replace " << each.file;

    const ProgramRun removed = dpkgInRoot(root(), {"--remove", each.name});
    ASSERT_EQ(removed.status, 0) << removed.output << removed.error;
    EXPECT_EQ((removed.output + removed.error).find("warning"), std::string::npos)
        << removed.output << removed.error;
    EXPECT_FALSE(fs::exists(each.file));
  }
  EXPECT_FALSE(fs::exists(root() / "opt/corvane-installer"));
  EXPECT_TRUE(fs::is_directory(root() / "opt")) << "removal took /opt with it";
  EXPECT_EQ(fs::symlink_status(root() / "usr/bin/corvane-installer").type(),
            fs::file_type::not_found);
}

TEST_F(DebianPackages, InstallerBundleLiesUnderOptWithItsLauncherOnThePath) {
  unpack(package("corvane-installer"));
  const fs::path bundle = root() / bundleInRoot;
  for (const char* part :
       {"Contents/Info.plist", "Contents/MacOS/corvane-installer",
        "Contents/Resources/Locales.json", "Contents/Helpers/corvane-policy-check",
        "Contents/Helpers/corvane-proxy-lookup"}) {
    EXPECT_TRUE(fs::is_regular_file(bundle / part)) << part;
  }
  EXPECT_TRUE((fs::status(bundle / "Contents/MacOS/corvane-installer").permissions() &
               fs::perms::others_exec) != fs::perms::none);
  const fs::path launcher = root() / "usr/bin/corvane-installer";
  ASSERT_TRUE(fs::is_symlink(launcher));
  EXPECT_EQ(fs::read_symlink(launcher), "/" / bundleInRoot / "Contents/MacOS/corvane-installer");
}

TEST_F(DebianPackages, UnpackedInstallerAcceptsItsOwnConfiguration) {
  unpack(package("corvane-installer"));
  const fs::path program = root() / bundleInRoot / "Contents/MacOS/corvane-installer";
  const ProgramRun run = runWithoutDisplay(program, folder / "installer.output");
  EXPECT_NE(run.status, 0) << "the unpacked installer refused its configuration:\n" << run.output;
  EXPECT_NE(run.output.find("display"), std::string::npos) << run.output;

  // The control: the same bundle without its string tables stops before any display.
  fs::remove(root() / bundleInRoot / "Contents/Resources/Locales.json");
  const ProgramRun broken = runWithoutDisplay(program, folder / "broken.output");
  EXPECT_EQ(broken.status, 0) << broken.output;
  EXPECT_EQ(broken.output.find("display"), std::string::npos) << broken.output;
}

TEST_F(DebianPackages, UnpackedToolsRunAndTrustThePublishersRoot) {
  unpack(package("corvane-publisher-tools"));
  const fs::path release = root() / "usr/bin/corvane-release";
  const fs::path codesign = root() / "usr/bin/corvane-codesign";
  for (const fs::path& tool : {release, codesign}) {
    const ProgramRun help = runProgram(tool.string(), {"--help"});
    EXPECT_EQ(help.status, 0) << tool << help.error;
    EXPECT_NE(help.output.find("usage: " + tool.filename().string()), std::string::npos)
        << help.output;
  }

  // The packaged release tool checks a signed app against the root the package was built with.
  const std::string architecture(platform::currentArchitecture().rawValue());
  makeSignedSampleApp(folder / "signed/Corvane.app", "2.0.0", *pki_);
  codesign::DevelopmentPkiOptions statementLeaf;
  statementLeaf.team = team;
  statementLeaf.role = codesign::LeafRole::releaseStatement;
  codesign::writeLeaf(codesign::issueLeaf(*pki_, statementLeaf), folder / "statement");
  const std::vector<std::string> statementFlags = {
      "--statement-key", (folder / "statement/leaf.key").string(), "--statement-chain",
      (folder / "statement/chain.pem").string()};
  // The package command for version 2.0.0 of `app`, into `out`, with the statement's leaf.
  const auto packageCommand = [&](const fs::path& app, const fs::path& out) {
    std::vector<std::string> arguments = {"package",    "--app",      app.string(),
                                          "--version",  "2.0.0",      "--arch",
                                          architecture, "--storage",  "https://storage.example",
                                          "--out",      out.string(), "--team",
                                          team};
    arguments.insert(arguments.end(), statementFlags.begin(), statementFlags.end());
    return arguments;
  };
  const ProgramRun published =
      runProgram(release.string(), packageCommand(folder / "signed/Corvane.app", folder / "tree"));
  EXPECT_EQ(published.status, 0) << published.error;
  EXPECT_TRUE(fs::exists(folder / "tree/api/desktop/install/v2/mac" / architecture))
      << published.error;

  const auto stranger = makeTestPki(team);
  makeSignedSampleApp(folder / "stranger/Corvane.app", "2.0.0", stranger);
  const ProgramRun refused = runProgram(
      release.string(), packageCommand(folder / "stranger/Corvane.app", folder / "other"));
  EXPECT_NE(refused.status, 0) << "a bundle of another root was published";
}

// What lintian may say of these packages, each with why it is right for them. Every other error
// or warning fails.
struct AcceptedTag {
  const char* tag;
  const char* context;  // the start of the tag's context, or "" for any
  const char* reason;
};
constexpr AcceptedTag acceptedTags[] = {
    {"dir-or-file-in-opt", "opt/corvane-installer/",
     "a third-party package keeps its bundle in its own folder under /opt"},
    {"missing-intermediate-directory", "opt/",
     "every Debian system has /opt and no package owns it; claiming it would make dpkg remove it "
     "or warn on removal"},
};

TEST_F(DebianPackages, LintianFindsNoErrorOrWarningBeyondTheOptTags) {
  if (!fs::exists("/usr/bin/lintian")) {
    GTEST_SKIP() << "lintian is not installed (./dev setup installs it)";
  }
  for (const std::string name : {"corvane-installer", "corvane-publisher-tools"}) {
    SCOPED_TRACE(name);
    const ProgramRun run = runProgram("/usr/bin/lintian", {"--pedantic", package(name).string()});
    std::vector<std::string> refused;
    for (const std::string& line : linesOf(run.output + run.error)) {
      // "E: PACKAGE: TAG [CONTEXT]"; other lines (notes, the root warning) carry no tag.
      if (line.size() < 3 || (line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0)) {
        continue;
      }
      const std::size_t tagStart = line.find(": ", 3) + 2;
      const std::size_t tagEnd = line.find(' ', tagStart);
      const std::string tag = line.substr(tagStart, tagEnd - tagStart);
      const std::size_t open = line.find('[', tagStart);
      const std::string context = open == std::string::npos ? "" : line.substr(open + 1);
      const bool accepted = std::any_of(
          std::begin(acceptedTags), std::end(acceptedTags), [&](const AcceptedTag& known) {
            return tag == known.tag && context.rfind(known.context, 0) == 0;
          });
      if (!accepted) {
        refused.push_back(line);
      }
    }
    EXPECT_TRUE(refused.empty()) << run.output << run.error;
  }
}

TEST_F(DebianPackages, OneVersionForThePackagesTheBundleAndTheTools) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "./dev package --version" : "./dev package");
    const fs::path unpacked = folder / (later ? "later" : "current");
    const fs::path installer = package("corvane-installer", later);
    const fs::path tools = package("corvane-publisher-tools", later);
    const std::string version = field(installer, "Version");
    if (later) {
      EXPECT_EQ(version, laterVersion);
    }
    EXPECT_EQ(field(tools, "Version"), version);
    for (const fs::path& deb : {installer, tools}) {
      ASSERT_EQ(runProgram("/usr/bin/dpkg-deb", {"-x", deb.string(), unpacked.string()}).status, 0);
    }
    const auto bundle = platform::Bundle::open(unpacked / bundleInRoot);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->stringValue("CFBundleShortVersionString"), version);
    EXPECT_EQ(bundle->stringValue("CFBundleVersion"), version);
    for (const char* tool : {"corvane-release", "corvane-codesign", "corvane-check-release"}) {
      const ProgramRun run = runProgram((unpacked / "usr/bin" / tool).string(), {"--version"});
      EXPECT_EQ(run.status, 0) << run.error;
      EXPECT_EQ(run.output, std::string(tool) + " " + version + "\n");
    }
    // The changelog names this version.
    const ProgramRun changelog = runProgram(
        "/bin/gzip", {"-dc", (unpacked / "usr/share/doc/corvane-installer/changelog.gz").string()});
    EXPECT_EQ(changelog.output.rfind("corvane-installer (" + version + ") ", 0), 0u)
        << changelog.output;
  }
}

// The files of a package, folders left out.
std::set<std::string> filesOf(const fs::path& deb) {
  std::set<std::string> files;
  const ProgramRun listed = runProgram("/usr/bin/dpkg-deb", {"--fsys-tarfile", deb.string()});
  const fs::path tar = deb.string() + ".tar";
  writeFile(tar, listed.output);
  const ProgramRun names =
      runProgram("/bin/tar", {"--list", "--quoting-style=literal", "-f", tar.string()});
  fs::remove(tar);
  for (const std::string& name : linesOf(names.output)) {
    if (!name.empty() && name.back() != '/') {
      files.insert(name);
    }
  }
  return files;
}

TEST_F(DebianPackages, EachPackageHasItsCopyrightChangelogAndManualPagesAndNoSharedPath) {
  const struct {
    std::string name;
    std::vector<std::string> pages;
  } packages[] = {
      {"corvane-installer", {"corvane-installer.1.gz"}},
      {"corvane-publisher-tools",
       {"corvane-release.1.gz", "corvane-codesign.1.gz", "corvane-check-release.1.gz"}},
  };
  std::set<std::string> seen;
  for (const auto& each : packages) {
    SCOPED_TRACE(each.name);
    const std::set<std::string> files = filesOf(package(each.name));
    const std::string doc = "./usr/share/doc/" + each.name + "/";
    EXPECT_EQ(files.count(doc + "copyright"), 1u);
    EXPECT_EQ(files.count(doc + "changelog.gz"), 1u);
    for (const std::string& page : each.pages) {
      EXPECT_EQ(files.count("./usr/share/man/man1/" + page), 1u) << page;
    }
    for (const std::string& file : files) {
      EXPECT_TRUE(seen.insert(file).second) << file << " is in both packages";
    }
  }
  // The copyright file names the project's licence, which the repository carries.
  unpack(package("corvane-publisher-tools"));
  const std::string copyright =
      readFile(root() / "usr/share/doc/corvane-publisher-tools/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/"
                            "1.0/\n",
                            0),
            0u);
  EXPECT_NE(copyright.find("\nLicense: Apache-2.0\n"), std::string::npos) << copyright;
  EXPECT_NE(readFile(fs::path(CORVANE_SOURCE_DIR) / "LICENSE").find("Apache License"),
            std::string::npos);
}

// The publisher's tools package also holds the release checker, with the policy checker it runs
// beside it.
TEST_F(DebianPackages, ToolsPackageHoldsTheReleaseChecker) {
  unpack(package("corvane-publisher-tools"));
  const fs::path checker = root() / "usr/bin/corvane-check-release";
  const ProgramRun help = runProgram(checker.string(), {"--help"});
  EXPECT_EQ(help.status, 0) << help.error;
  EXPECT_NE(help.output.find("usage: corvane-check-release --origin URL --anchor PEM --team ID"),
            std::string::npos)
      << help.output;
  const fs::path policy = root() / "usr/lib/corvane-publisher-tools/corvane-policy-check";
  EXPECT_TRUE(fs::is_regular_file(policy)) << policy;
  EXPECT_EQ(::access(policy.c_str(), X_OK), 0) << policy;
}

// ./dev package, typed in another directory: its paths are that directory's, and settings that
// cannot make a package are refused with status 2 before anything is built.
TEST(DevPackage, RefusesSettingsThatCannotMakeAPackage) {
  TemporaryDirectory folder;
  const std::string dev = std::string(CORVANE_SOURCE_DIR) + "/dev";
  const auto typedIn = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {
        "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder.path().string(), dev, "package"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram("/bin/sh", command);
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const Case cases[] = {
      {{"--anchor", "publisher-pki/root.pem"},
       "cannot read the anchor certificate " + (folder / "publisher-pki/root.pem").string()},
      {{"--origin", "https://releases.example.com"},
       "--origin, --storage and --preview come together or not at all"},
      {{"--origin", "https://releases.example.com", "--storage", "https://storage.example.com"},
       "come together or not at all"},
      {{"--team"}, "--team needs a value"},
      {{"--origin", "http://releases.example.com", "--storage", "https://storage.example.com",
        "--preview", "https://preview.example.com"},
       "CORVANE_PRODUCTION_ORIGIN is not an https origin"},
      {{"--team", "SHORT"}, "CORVANE_TEAM_IDENTIFIER must have 10 characters"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = typedIn(c.arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.arguments) << run.error;
    EXPECT_NE(run.error.find(c.said), std::string::npos)
        << ::testing::PrintToString(c.arguments) << "\n"
        << run.error;
  }
}

// Each package in a minimal Debian root that has only what its own Depends bring (./dev test
// makes the root before the suite enters its network namespace): the tools' whole happy path,
// from a PKI to a published release and its status, and the installer's programs, libraries and
// platform plugin.
TEST_F(DebianPackages, EachWorksInAMinimalRootWithItsOwnDependsAlone) {
  if (const auto why = MinimalRoot::unavailable()) {
    // In CI (as root, with the root made by ./dev test) this never skips.
    if (std::getenv("CI") != nullptr && ::geteuid() == 0) {
      FAIL() << *why;
    }
    GTEST_SKIP() << *why;
  }
  {
    MinimalRoot root(folder / "tools-root");
    const ProgramRun installed = root.install({package("corvane-publisher-tools")});
    ASSERT_EQ(installed.status, 0) << installed.output;
    makeBundle(root.layerPath("/work/Corvane.app"),
               [](BundleContents& bundle) { bundle.version = bundle.shortVersion = "1.0.0"; });
    const std::string arch(platform::currentArchitecture().rawValue());
    const ProgramRun used = root.run(
        "set -e; cd /work\n"
        "corvane-codesign pki --out pki --team TESTTEAM01 --name 'Minimal Root'\n"
        "corvane-codesign issue-leaf --ca pki --team TESTTEAM01 --role statement --out statement\n"
        "corvane-codesign sign --key pki/leaf.key --chain pki/chain.pem "
        "--identifier app.corvane.desktop Corvane.app\n"
        "corvane-release package --app Corvane.app --version 1.0.0 --arch " +
        arch +
        " --storage https://releases.example.test --out tree --anchor pki/root.pem "
        "--team TESTTEAM01 --statement-key statement/leaf.key "
        "--statement-chain statement/chain.pem\n"
        "corvane-release publish --tree tree --to /srv/served\n"
        "corvane-release status --tree tree --anchor pki/root.pem\n"
        "corvane-check-release --help >/dev/null\n"
        "zipinfo -t /srv/served/desktop/releases/1.0.0/mac/" +
        arch + "/Corvane-" + arch + ".zip 2>&1");
    EXPECT_EQ(used.status, 0) << used.output << used.error;
    EXPECT_NE(used.output.find(arch + ": version 1.0.0"), std::string::npos) << used.output;
    EXPECT_TRUE(fs::exists(root.layerPath("/srv/served/api/desktop/install/v2/mac/" + arch)));
  }
  {
    MinimalRoot root(folder / "installer-root");
    const ProgramRun installed = root.install({package("corvane-installer")});
    ASSERT_EQ(installed.status, 0) << installed.output;
    // The programs the installer runs by path, as its build compiled them in.
    const ProgramRun tools = root.run(
        "set -e; for tool in /usr/bin/zipinfo /usr/bin/find /bin/chmod /usr/bin/xdg-open "
        "'/" +
        bundleInRoot.string() +
        "/Contents/Helpers/corvane-policy-check'; do "
        "test -x \"$tool\" || { echo \"missing: $tool\"; exit 1; }; done 2>&1");
    EXPECT_EQ(tools.status, 0) << tools.output;
    // Its libraries and Qt's platform plugin load: without a display it fails there, and only
    // there.
    const ProgramRun started =
        root.run("QT_QPA_PLATFORM=xcb DISPLAY= corvane-installer 2>&1; echo \"status $?\"");
    EXPECT_NE(started.output.find("display"), std::string::npos) << started.output;
    EXPECT_EQ(started.output.find("error while loading shared libraries"), std::string::npos)
        << started.output;
    EXPECT_EQ(started.output.find("status 0"), std::string::npos) << started.output;
    // The build's extra trust file, missing: the attempt names it rather than failing every
    // request as if the network were down.
    const ProgramRun missing = root.run(
        "rm /opt/corvane-installer/extra-trust.pem; QT_QPA_PLATFORM=offscreen "
        "timeout 20 corvane-installer 2>&1; true");
    EXPECT_NE(missing.output.find("failed: the extra TLS trust file this installer was built "
                                  "with, /opt/corvane-installer/extra-trust.pem, is missing"),
              std::string::npos)
        << missing.output;
  }
}

// A Wayland session without XWayland: with the installer's Depends and Recommends alone, in the
// minimal root (whose repository holds the font and Qt's Wayland plugin of the Recommends, not
// the proxy plugins, which would bring a web engine and KDE's libraries), the installer starts
// under a headless weston (run outside the root; its socket
// reaches the root's commands through /dev, which they see) and runs until it is told to end.
// With its Depends alone Qt has no Wayland plugin, and it cannot start there.
TEST_F(DebianPackages, TheInstallerStartsInAWaylandSessionWithItsRecommends) {
  const bool mustRun = std::getenv("CI") != nullptr && ::geteuid() == 0;
  if (const auto why = MinimalRoot::unavailable()) {
    if (mustRun) {
      FAIL() << *why;
    }
    GTEST_SKIP() << *why;
  }
  const HeadlessCompositor compositor("/dev/shm");
  if (!compositor.isRunning()) {
    if (mustRun) {
      FAIL() << compositor.problem();
    }
    GTEST_SKIP() << compositor.problem();
  }
  // A session of Wayland alone: no DISPLAY, and the session type that makes Qt choose Wayland.
  const std::string session = "XDG_RUNTIME_DIR='" + compositor.runtimeFolder().string() +
                              "' WAYLAND_DISPLAY=" + HeadlessCompositor::socketName +
                              " XDG_SESSION_TYPE=wayland QT_DEBUG_PLUGINS=1 ";
  const std::string start = session +
                            "timeout 10 corvane-installer > /tmp/started 2>&1; echo \"status $?\"; "
                            "cat /tmp/started";
  {
    MinimalRoot root(folder / "wayland-root");
    const ProgramRun installed =
        root.install({package("corvane-installer")}, MinimalRoot::Recommends::installed);
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find("qt6-wayland"), std::string::npos) << installed.output;
    const ProgramRun started = root.run(start);
    // Still running when timeout(1) told it to end, with Qt's Wayland plugin.
    EXPECT_NE(started.output.find("status 124"), std::string::npos) << started.output;
    EXPECT_NE(started.output.find("libqwayland"), std::string::npos) << started.output;
    EXPECT_EQ(started.output.find("Could not find the Qt platform plugin"), std::string::npos)
        << started.output;
  }
  {
    MinimalRoot root(folder / "wayland-depends-root");
    const ProgramRun installed = root.install({package("corvane-installer")});
    ASSERT_EQ(installed.status, 0) << installed.output;
    const ProgramRun started = root.run(start);
    EXPECT_NE(started.output.find("Could not find the Qt platform plugin \"wayland\""),
              std::string::npos)
        << started.output;
    EXPECT_EQ(started.output.find("status 124"), std::string::npos) << started.output;
  }
}

// ./dev package --extra-trust ships the file in the installer's package; the packages built
// without it ship none. (That the installer looks there is shown in the minimal root.)
TEST_F(DebianPackages, TheExtraTrustFileIsShippedWhereTheInstallerLooks) {
  unpack(package("corvane-installer"));
  const fs::path shipped = root() / "opt/corvane-installer/extra-trust.pem";
  ASSERT_TRUE(fs::exists(shipped));
  EXPECT_EQ(readFile(shipped), pki_->rootPem);
  EXPECT_EQ(fs::status(shipped).permissions() & fs::perms::others_read, fs::perms::others_read);

  const fs::path later = folder / "later-root";
  ASSERT_EQ(runProgram("/usr/bin/dpkg-deb",
                       {"-x", package("corvane-installer", true).string(), later.string()})
                .status,
            0);
  EXPECT_FALSE(fs::exists(later / "opt/corvane-installer/extra-trust.pem"));
}

}  // namespace
}  // namespace corvane::testing
