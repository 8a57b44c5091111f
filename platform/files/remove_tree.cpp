#include "platform/files/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "platform/files/folder_names.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {
namespace {

// Walks the tree with one open descriptor per level; every name is resolved relative to its
// parent's descriptor, so a link swapped in during the walk is removed, not entered.
class TreeRemoval {
 public:
  TreeRemoval(dev_t device, PermissionRepair repair) : device_(device), repair_(repair) {}

  void removeDirectory(int rootParent, const std::string& rootName) {
    if (!enter(rootParent, rootName)) {
      return;
    }
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next < level.names.size()) {
        const int directory = level.fd.get();
        const std::string name = level.names[level.next++];
        removeEntry(directory, name);
        continue;
      }
      const std::string name = level.name;
      levels_.pop_back();  // closes the finished directory before it goes
      const int parent = levels_.empty() ? rootParent : levels_.back().fd.get();
      removeEmptyDirectory(parent, name);
    }
  }

  int firstError() const { return firstError_; }

 private:
  struct Level {
    UniqueFd fd;
    std::string name;
    std::vector<std::string> names;
    std::size_t next = 0;
  };

  void record(int errorNumber) {
    if (firstError_ == 0) {
      firstError_ = errorNumber;
    }
  }

  void removeEntry(int directory, const std::string& name) {
    struct stat status {};
    if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone meanwhile: that is what was wanted.
      if (errno != ENOENT) {
        record(errno);
      }
      return;
    }
    if (!S_ISDIR(status.st_mode)) {
      if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) {
        record(errno);
      }
      return;
    }
    if (status.st_dev != device_) {
      // A mount point: only the empty directory may go (it cannot while mounted).
      removeEmptyDirectory(directory, name);
      return;
    }
    enter(directory, name);
  }

  // Gives the directory u+rwx when it is this user's, on the tree's file system and not a link.
  // The directory is opened as a handle first and changed through that handle, so that nothing
  // swapped in under the name meanwhile is changed instead.
  void repair(int parent, const std::string& name) const {
    const UniqueFd handle(
        ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!handle || ::fstat(handle.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || status.st_dev != device_ ||
        (status.st_mode & S_IRWXU) == S_IRWXU) {
      return;
    }
    // A handle opened with O_PATH takes no fchmod; its entry in /proc names exactly that inode.
    const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
    ::chmod(self.c_str(), (status.st_mode & 07777) | S_IRWXU);
  }

  // Opens the directory as the next level, or, when it cannot be read, still tries to remove it
  // (an empty directory without read permission can go).
  bool enter(int parent, const std::string& name) {
    if (repair_ == PermissionRepair::ownFolders) {
      repair(parent, name);
    }
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      const int openError = errno;
      if (openError == ENOTDIR || openError == ELOOP) {
        // It stopped being a directory after it was looked at: remove what is there now.
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
          record(errno);
        }
      } else if (openError != ENOENT && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
        record(openError);
      }
      return false;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
      record(errno);
      return false;
    }
    if (status.st_dev != device_) {
      fd.reset();
      removeEmptyDirectory(parent, name);
      return false;
    }
    auto names = entryNames(fd.get());
    if (!names) {
      fd.reset();
      removeEmptyDirectory(parent, name);
      return false;
    }
    levels_.push_back(Level{std::move(fd), name, std::move(*names)});
    return true;
  }

  void removeEmptyDirectory(int parent, const std::string& name) {
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      record(errno);
    }
  }

  // All names of the directory, read before anything in it is removed (removing while reading
  // may make the stream skip entries).
  std::optional<std::vector<std::string>> entryNames(int directory) {
    // The stream takes its own descriptor so the level keeps one for the *at calls.
    UniqueFd copy(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!copy) {
      record(errno);
      return std::nullopt;
    }
    auto names = folderNames(std::move(copy));
    if (!names) {
      record(errno);
    }
    return names;
  }

  dev_t device_;
  PermissionRepair repair_;
  std::vector<Level> levels_;
  int firstError_ = 0;
};

}  // namespace

namespace {

// The error number of the first failing step, or 0.
int removeTreeReportingErrno(int parent, const std::string& name, PermissionRepair repair) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return EINVAL;
  }
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  if (!S_ISDIR(status.st_mode)) {
    return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
  }
  TreeRemoval removal(status.st_dev, repair);
  removal.removeDirectory(parent, name);
  return removal.firstError();
}

int removeTreeReportingErrno(const std::filesystem::path& given, PermissionRepair repair) {
  std::string text = given.string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  const std::filesystem::path path(text);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return EINVAL;
  }
  const std::filesystem::path parentPath = path.has_parent_path() ? path.parent_path() : ".";
  // Links in the folders above the parent are followed, as for any path; the parent itself must
  // be a real folder, and below it no link is followed. The parent is only searched and written,
  // never listed, so it need not be readable.
  const UniqueFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent) {
    return errno;
  }
  return removeTreeReportingErrno(parent.get(), name, repair);
}

}  // namespace

void removeTree(int parent, const std::string& name, const std::filesystem::path& shown,
                PermissionRepair repair) {
  if (const int error = removeTreeReportingErrno(parent, name, repair); error != 0) {
    throw FileSystemError(error, true, "remove", shown);
  }
}

void removeTree(const std::filesystem::path& path, PermissionRepair repair) {
  if (const int error = removeTreeReportingErrno(path, repair); error != 0) {
    throw FileSystemError(error, true, "remove", path);
  }
}

}  // namespace corvane::platform
