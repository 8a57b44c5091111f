// corvane-policy-check distribution BUNDLE
//
// Refuses a bundle that holds anything a downloaded application has no business holding:
// set-user-id or set-group-id files, world-writable items (links excepted: their mode means
// nothing), device nodes, sockets, FIFOs, and links that resolve outside the bundle. Exit status
// 0 accepts; 1 refuses, with the reason on standard error; 2 is wrong usage. It never follows a
// link while walking. A set-group-id folder is accepted: on this system the bit only makes new
// items inherit the folder's group, which grants nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/folder_names.h"
#include "platform/files/unique_fd.h"
#include "platform/links/link_containment.h"

namespace {

using corvane::platform::UniqueFd;

// As deep as any real bundle goes, and few enough open folders for any descriptor limit.
constexpr std::size_t maximumDepth = 256;

class Refusal {
 public:
  explicit Refusal(std::string why) : reason(std::move(why)) {}
  std::string reason;
};

// A name as one printable line: control bytes and backslashes as \ooo.
std::string printable(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      line += escape;
    } else {
      line.push_back(c);
    }
  }
  return line;
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw Refusal((path.empty() ? std::string(".") : printable(path)) + ": " + why);
}

[[noreturn]] void refuseErrno(const std::string& path, const char* action) {
  refuse(path, std::string("cannot ") + action + ": " + std::strerror(errno));
}

class Checker {
 public:
  Checker(int rootFd, std::filesystem::path rootLocation)
      : rootFd_(rootFd), rootLocation_(std::move(rootLocation)) {}

  void checkFolder(int folderFd, const std::string& prefix, std::size_t depth) {
    if (depth > maximumDepth) {
      refuse(prefix, "folders nest too deeply");
    }
    for (const auto& name : namesIn(folderFd, prefix)) {
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      struct stat status {};
      if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        refuseErrno(path, "examine");
      }
      checkItem(path, status);
      if (S_ISLNK(status.st_mode)) {
        checkLink(folderFd, name, path);
      } else if (S_ISDIR(status.st_mode)) {
        UniqueFd child(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
          refuseErrno(path, "open the folder");
        }
        checkFolder(child.get(), path, depth + 1);
      }
    }
  }

  static void checkItem(const std::string& path, const struct stat& status) {
    const mode_t mode = status.st_mode;
    if (S_ISLNK(mode)) {
      return;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
      refuse(path, "device node");
    }
    if (S_ISSOCK(mode)) {
      refuse(path, "socket");
    }
    if (S_ISFIFO(mode)) {
      refuse(path, "FIFO");
    }
    if ((mode & S_IWOTH) != 0) {
      refuse(path, "world-writable");
    }
    if (!S_ISDIR(mode) && (mode & S_ISUID) != 0) {
      refuse(path, "set-user-id");
    }
    if (!S_ISDIR(mode) && (mode & S_ISGID) != 0) {
      refuse(path, "set-group-id");
    }
  }

 private:
  static std::vector<std::string> namesIn(int folderFd, const std::string& path) {
    auto names = corvane::platform::folderNames(
        UniqueFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!names) {
      refuseErrno(path, "list the folder");
    }
    std::sort(names->begin(), names->end());
    return std::move(*names);
  }

  void checkLink(int folderFd, const std::string& name, const std::string& path) const {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      refuseErrno(path, "read the link");
    }
    target.resize(static_cast<std::size_t>(length));
    const auto destination = corvane::platform::resolveLink(rootFd_, path, target, rootLocation_);
    if (destination != corvane::platform::LinkDestination::inside) {
      refuse(path,
             "link to \"" + printable(target) + "\" " + corvane::platform::describe(destination));
    }
  }

  int rootFd_;
  std::filesystem::path rootLocation_;
};

int usage() {
  std::fputs("usage: corvane-policy-check distribution BUNDLE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "distribution") != 0 || argv[2][0] == '\0') {
    return usage();
  }
  const std::string bundle = argv[2];
  try {
    UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
      throw Refusal(printable(bundle) + ": not a folder: " + std::strerror(errno));
    }
    // Absolute link targets are judged against where the bundle really is.
    std::unique_ptr<char, decltype(&::free)> location(::realpath(bundle.c_str(), nullptr), ::free);
    if (!location) {
      throw Refusal(printable(bundle) + ": cannot resolve the path: " + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(root.get(), &status) != 0) {
      throw Refusal(printable(bundle) + ": cannot examine: " + std::strerror(errno));
    }
    Checker::checkItem("", status);
    Checker(root.get(), location.get()).checkFolder(root.get(), "", 0);
  } catch (const Refusal& refusal) {
    std::fprintf(stderr, "corvane-policy-check: refused: %s\n", refusal.reason.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvane-policy-check: refused: %s\n", error.what());
    return 1;
  }
  return 0;
}
