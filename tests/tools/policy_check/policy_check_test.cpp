/*
 * Builds small app bundles in temporary folders, spoils each in one way, and runs the policy
 * checker as a separate program to see whether it accepts or refuses them. The first test is
 * driven by a table: each row changes a fresh bundle, then names the exit status and the refusal
 * text to expect. The tests read nothing but the exit status and the error text: 0 means accepted,
 * 1 refused and 2 wrong usage. The other two tests cover the path argument itself and malformed
 * command lines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>

#include "platform/files/unique_fd.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using testing::TemporaryDirectory;

// The arguments leave out the program's own name, so an empty vector runs the checker with no
// arguments at all.
testing::ProgramRun runChecker(const std::vector<std::string>& arguments) {
  return testing::runProgram(CORVANE_POLICY_CHECKER, arguments);
}

// A bundle with a link that stays inside it, as real bundles have.
fs::path cleanBundle(const TemporaryDirectory& folder) {
  const auto app = folder / "Corvane.app";
  testing::makeBundle(app);
  fs::create_directories(app / "Contents/Frameworks/A.framework/Versions/A");
  // Link targets are relative to the folder that holds the link: Current leads to Versions/A, and
  // Resources reaches the same folder through Current. Every test thus starts with a chain of
  // links that has to be accepted.
  fs::create_symlink("A", app / "Contents/Frameworks/A.framework/Versions/Current");
  fs::create_symlink("Versions/Current", app / "Contents/Frameworks/A.framework/Resources");
  return app;
}

// One row of the table: `change` spoils the bundle before the checker runs, and `status` is the
// exit code expected afterwards.
struct PolicyCase {
  const char* name;
  std::function<std::string(const fs::path& app)> change;  // a reason to skip, or ""
  int status;
  // Text that must follow "refused: " in the error output. It is matched as a substring, so it may
  // stop early; empty means that the checker must print no error at all.
  std::string reason;
};

TEST(PolicyCheck, RefusesWhatADownloadedApplicationMustNotHold) {
  // Lambdas that can return either a literal or a built string declare std::string, because the
  // return type could not be deduced from both. For the world-writable rows the bit for others
  // decides: 0757 gives the group no write access and is still refused.
  const PolicyCase cases[] = {
      {"a clean bundle", [](auto&) { return ""; }, 0, ""},
      {"a set-user-id file",
       [](auto& app) {
         ::chmod((app / "Contents/MacOS/Corvane").c_str(), 04755);
         return "";
       },
       1, "Contents/MacOS/Corvane: set-user-id"},
      {"a set-group-id file",
       [](auto& app) {
         ::chmod((app / "Contents/Info.plist").c_str(), 02644);
         return "";
       },
       1, "Contents/Info.plist: set-group-id"},
      {"a set-group-id folder (it grants nothing here)",
       [](auto& app) {
         ::chmod((app / "Contents/Resources").c_str(), 02755);
         return "";
       },
       0, ""},
      {"a world-writable folder",
       [](auto& app) {
         ::chmod((app / "Contents/Resources").c_str(), 0777);
         return "";
       },
       1, "Contents/Resources: world-writable"},
      {"a world-writable file",
       [](auto& app) {
         ::chmod((app / "Contents/Info.plist").c_str(), 0666);
         return "";
       },
       1, "Contents/Info.plist: world-writable"},
      {"a world-writable bundle folder",
       [](auto& app) {
         ::chmod(app.c_str(), 0757);
         return "";
       },
       1, ".: world-writable"},
      {"a FIFO",
       [](auto& app) {
         ::mkfifo((app / "Contents/Resources/pipe").c_str(), 0644);
         return "";
       },
       1, "Contents/Resources/pipe: FIFO"},
      {"a socket",
       [](auto& app) -> std::string {
         // The name is a single letter to keep the path short, since a socket address holds far
         // less than a file path may.
         const auto path = (app / "Contents/s").string();
         UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // `>=` keeps one byte for the terminating zero: with the 108 bytes Linux gives sun_path,
         // a path of 107 characters fits and one of 108 is skipped.
         if (path.size() >= sizeof address.sun_path) {
           return "the temporary folder's path is too long for a socket";
         }
         std::strcpy(address.sun_path, path.c_str());
         // bind is what creates the socket file, and the file stays in the bundle after the
         // descriptor is closed.
         if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
           return std::string("cannot make a socket: ") + std::strerror(errno);
         }
         return "";
       },
       1, "Contents/s: socket"},
      {"a device node",
       [](auto& app) -> std::string {
         // Making a device node needs a privilege that ordinary accounts lack, so a failure here
         // skips the case instead of failing the test.
         if (::mknod((app / "Contents/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
           return std::string("cannot make a device node here: ") + std::strerror(errno);
         }
         return "";
       },
       1, "Contents/null: device node"},
      {"a relative link out of the bundle",
       [](auto& app) {
         // From Contents/Resources the three steps up lead to Contents, the bundle and then its
         // parent. The target does not exist, so a dangling link has to be judged by where it
         // points.
         fs::create_symlink("../../../elsewhere", app / "Contents/Resources/out");
         return "";
       },
       1, "Contents/Resources/out: link to \"../../../elsewhere\" leads outside the bundle"},
      {"an absolute link out of the bundle",
       [](auto& app) {
         fs::create_symlink("/etc/passwd", app / "Contents/passwd");
         return "";
       },
       1, "Contents/passwd: link to \"/etc/passwd\" leads outside the bundle"},
      {"an absolute link into the bundle",
       [](auto& app) {
         // canonical resolves any link in the temporary folder's own path, so the target is
         // spelled with the bundle's real location.
         fs::create_symlink(fs::canonical(app) / "Contents/Info.plist", app / "Contents/info");
         return "";
       },
       0, ""},
      {"a chain of links that ends outside",
       [](auto& app) {
         // Followed step by step, `up` is Contents, `top` is the bundle folder and `beyond` is its
         // parent. Shortening "top/.." as text would give Contents/Resources, which is inside, so
         // only real resolution finds this one.
         fs::create_symlink("..", app / "Contents/Resources/up");
         fs::create_symlink("up/..", app / "Contents/Resources/top");
         fs::create_symlink("top/..", app / "Contents/Resources/beyond");
         return "";
       },
       1, "Contents/Resources/beyond: link to \"top/..\" leads outside the bundle"},
      {"a loop of links",
       [](auto& app) {
         // Both links are part of the loop, but a single line naming Contents/a is expected.
         fs::create_symlink("b", app / "Contents/a");
         fs::create_symlink("a", app / "Contents/b");
         return "";
       },
       1, "Contents/a: link to \"b\" goes through too many links"},
      {"a link to a folder outside holding a set-user-id file",
       [](auto& app) {
         // The file lies beside the bundle, and its set-user-id bit would give a different reason
         // if the checker walked through the link. The expected text stops before the target,
         // which contains the temporary folder's path.
         testing::writeFile(app.parent_path() / "outside/tool", "x");
         ::chmod((app.parent_path() / "outside/tool").c_str(), 04755);
         fs::create_directory_symlink(app.parent_path() / "outside", app / "Contents/outside");
         return "";
       },
       // Judged as a link; nothing behind it is walked.
       1, "Contents/outside: link to"},
  };
  for (const auto& test : cases) {
    // A new folder for each row keeps one row's modes and links from reaching the next.
    TemporaryDirectory folder;
    const auto app = cleanBundle(folder);
    // A row that cannot be set up is only reported and passed over; GTEST_SKIP would leave the
    // whole test and lose the rows after it.
    if (const auto skip = test.change(app); !skip.empty()) {
      std::cout << "skipped \"" << test.name << "\": " << skip << "\n";
      continue;
    }
    const auto run = runChecker({"distribution", app.string()});
    EXPECT_EQ(run.status, test.status) << test.name << ": " << run.error;
    if (test.reason.empty()) {
      EXPECT_EQ(run.error, "") << test.name;
    } else {
      EXPECT_NE(run.error.find("refused: " + test.reason), std::string::npos)
          << test.name << ": " << run.error;
      // A refusal is exactly one line, so the checker may not add further findings or notes to it.
      EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
    }
  }
}

TEST(PolicyCheck, RefusesABundleGivenThroughALinkOrNotThere) {
  TemporaryDirectory folder;
  const auto app = cleanBundle(folder);
  fs::create_directory_symlink(app, folder / "Linked.app");
  // The link leads to the very bundle that the last call accepts by its own path, so the link
  // alone causes the refusal.
  EXPECT_EQ(runChecker({"distribution", (folder / "Linked.app").string()}).status, 1);
  EXPECT_EQ(runChecker({"distribution", (folder / "None.app").string()}).status, 1);
  EXPECT_EQ(runChecker({"distribution", app.string()}).status, 0);
}

TEST(PolicyCheck, WrongUsageExitsWithTwo) {
  TemporaryDirectory folder;
  const auto app = cleanBundle(folder).string();
  // Wrong usage has its own status, 2, so that a caller can tell it from a refused bundle. The
  // subcommand is case-sensitive, exactly one path may follow it, and an empty path counts as
  // wrong usage and not as a missing bundle.
  const std::vector<std::string> usages[] = {
      {},
      {"distribution"},
      {"install", app},
      {"Distribution", app},
      {"distribution", app, "x"},
      {"distribution", ""},
  };
  for (const auto& arguments : usages) {
    const auto run = runChecker(arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_NE(run.error.find("usage: corvane-policy-check distribution BUNDLE"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane
