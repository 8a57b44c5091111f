/*
 * Reads the state of an installation from the file system, from /proc and from flock, without
 * asking the installer, so its reports can be checked against something independent. The folder
 * queries match names by prefix and return sorted paths. The lock query takes the lock for a
 * moment without waiting, while LockHoldingProcess keeps it in a forked child, and both refer to
 * the same file through installationLockFile().
 */
#include "tests/e2e/installed_state.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/files/unique_fd.h"

namespace corvane::testing {

using platform::UniqueFd;

namespace {

// A folder that cannot be opened gives an empty list, because the error code is passed in and not
// looked at. Directory order is unspecified, so sorting is what lets tests compare whole vectors.
std::vector<std::filesystem::path> itemsNamed(const std::filesystem::path& folder,
                                              std::string_view prefix) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<std::filesystem::path> stagingDirectories(const std::filesystem::path& folder) {
  // The final hyphen matters: it keeps the lock file, ".corvane-install.lock", out of the result.
  return itemsNamed(folder, ".corvane-install-");
}

std::vector<std::filesystem::path> keptDirectories(const std::filesystem::path& folder) {
  return itemsNamed(folder, ".corvane-kept-");
}

std::vector<std::filesystem::path> installerItems(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(".corvane-", 0) == 0) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::filesystem::path installationLockFile(const std::filesystem::path& applications) {
  return applications / ".corvane-install.lock";
}

bool installationLockIsFree(const std::filesystem::path& applications) {
  const std::filesystem::path file = installationLockFile(applications);
  // Opened without O_CREAT, so asking leaves no lock file behind. O_NOFOLLOW makes a link in its
  // place an error, which is thrown below.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) {
      return true;  // no installation has run here yet
    }
    throw std::system_error(errno, std::generic_category(), "open " + file.string());
  }
  // LOCK_NB returns at once when another holds the lock. Any failure of flock counts as not free.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return false;
  }
  ::flock(fd.get(), LOCK_UN);
  return true;
}

std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) {
  const auto opened = platform::Bundle::open(bundle);
  return opened ? opened->stringValue("CFBundleVersion") : std::nullopt;
}

std::vector<pid_t> processesRunningFrom(const std::filesystem::path& folder) {
  // The links in /proc show resolved paths, so the folder is resolved too. The closing slash keeps
  // "/x/Corvane.app2" from matching "/x/Corvane.app".
  const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code unreadable;
    const std::string executable = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    // Processes that have ended meanwhile, or whose link may not be read, are passed over.
    if (!unreadable && executable.rfind(prefix, 0) == 0) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// Forks a child that takes the lock and reports one byte through a pipe, 'y' or 'n'. The
// constructor returns only after 'y' and throws otherwise.
LockHoldingProcess::LockHoldingProcess(const std::filesystem::path& item,
                                       std::optional<uid_t> user) {
  std::array<int, 2> ready{};
  if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  UniqueFd readEnd(ready[0]);
  UniqueFd writeEnd(ready[1]);
  const std::string path = item.string();
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Groups go first and the uid last, since giving up root's uid also gives up the right to
    // change groups.
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                 ::setresuid(*user, *user, *user) != 0)) {
      ::_exit(1);
    }
    // Read-only comes first because a folder cannot be opened for writing. Only a missing item is
    // created, and as the chosen user.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    const char result = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    if (::write(writeEnd.get(), &result, 1) != 1 || result != 'y') {
      ::_exit(1);
    }
    for (;;) {
      ::pause();
    }
  }
  // The parent's copy must be closed, or read() would wait forever if the child died without
  // writing.
  writeEnd.reset();
  char result = 0;
  if (::read(readEnd.get(), &result, 1) != 1 || result != 'y') {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the lock-holding process could not take the lock on " + path);
  }
}

// The lock goes with the child's descriptor when the child is killed. Waiting for it leaves no
// zombie.
LockHoldingProcess::~LockHoldingProcess() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace corvane::testing
