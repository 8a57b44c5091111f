/*
 * Publishes planned objects into a folder: it tells what already lies at an object's key, and puts
 * a planned file there by way of a temporary name. put() makes the parent folders, lets copyInto()
 * write, hash and sync the temporary file, renames that to the target and then syncs the folder.
 * The temporary file lies in the target's own folder because a rename works only within one
 * filesystem. Failed system calls surface as ReleaseError with the path and the errno text.
 */
#include "tools/release/folder_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/crypto/sha256.h"
#include "platform/files/unique_fd.h"
#include "platform/files/write_all.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw ReleaseError(what + " " + path.string() + ": " + std::strerror(error));
}

// Climbs until it meets a folder that exists, then makes the missing ones on the way back: with
// only /srv present, /srv/a/b gets a before b. EEXIST passes because another process may make the
// folder between the test and mkdir(). The path has to be absolute, so that the climb ends at the
// root at the latest.
void makeFolders(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) {
    return;
  }
  makeFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    fail("cannot make the folder", folder, errno);
  }
}

// The new name is an entry in the folder, so syncing the file alone would not make the rename
// survive a crash.
void syncFolder(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) {
    fail("cannot make durable", folder, errno);
  }
}

std::string randomSuffix() {
  std::random_device device;
  return std::to_string(device()) + std::to_string(device());
}

class FolderDestination final : public PublishDestination {
 public:
  explicit FolderDestination(fs::path root) : root_(std::move(root)) {}

  std::string locationOf(const PlannedObject& object) const override {
    return (root_ / object.key).string();
  }

  Presence presenceOf(const PlannedObject& object) override {
    const fs::path target = root_ / object.key;
    struct stat status {};
    // lstat() does not follow links, so a symbolic link at the target counts as other bytes even
    // when it points to an identical file.
    if (::lstat(target.c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return Presence::absent;
      }
      fail("cannot look at", target, errno);
    }
    if (!S_ISREG(status.st_mode)) {
      return Presence::otherBytes;
    }
    // Comparing sizes first spares reading and hashing a file that cannot match.
    if (static_cast<std::uintmax_t>(status.st_size) != object.size) {
      return Presence::otherBytes;
    }
    try {
      return platform::sha256HexOfFile(target) == object.sha256 ? Presence::sameBytes
                                                                : Presence::otherBytes;
    } catch (const std::exception& error) {
      throw ReleaseError(error.what());
    }
  }

  void put(const PlannedObject& object) override {
    const fs::path target = root_ / object.key;
    const fs::path folder = target.parent_path();
    makeFolders(folder);
    const fs::path temporary =
        folder / ("." + target.filename().string() + ".partial-" + randomSuffix());
    copyInto(object, temporary);
    // An archive's address names its version: one that appeared meanwhile is never replaced.
    const int moved =
        object.kind == ObjectKind::archive
            ? ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
            : ::rename(temporary.c_str(), target.c_str());
    if (moved != 0) {
      // Kept before unlink(), which may overwrite errno; the EEXIST test needs the value the
      // rename left.
      const int error = errno;
      ::unlink(temporary.c_str());
      if (error == EEXIST) {
        throw ReleaseError(target.string() +
                           " appeared meanwhile; a published archive is never "
                           "replaced");
      }
      fail("cannot move into place", target, error);
    }
    syncFolder(folder);
  }

 private:
  // Copies the tree's file to `temporary`, hashing what it copies, and makes it durable. The
  // copy must be the planned bytes: a tree changed since it was planned is refused.
  static void copyInto(const PlannedObject& object, const fs::path& temporary) {
    platform::UniqueFd in(::open(object.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
      fail("cannot read", object.file, errno);
    }
    // O_EXCL refuses a name that already exists, links included. The umask can narrow the mode
    // given here, hence the fchmod() further down.
    platform::UniqueFd out(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) {
      fail("cannot create", temporary, errno);
    }
    // While this is false, leaving the function by an exception makes the guard below delete the
    // partial file. It is declared after the exclusive open, so a file that already had the name
    // is left alone. Once it is true, put() has to remove the file if the rename fails.
    bool kept = false;
    struct Remove {
      const fs::path& path;
      bool& kept;
      ~Remove() {
        if (!kept) {
          ::unlink(path.c_str());
        }
      }
    } remove{temporary, kept};
    ::fchmod(out.get(), 0644);
    platform::Sha256 digest;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        fail("cannot read", object.file, errno);
      }
      if (got == 0) {
        break;
      }
      const std::string_view block(buffer.data(), static_cast<std::size_t>(got));
      digest.update(block);
      if (const int error = platform::writeAll(out.get(), block); error != 0) {
        fail("cannot write", temporary, error);
      }
    }
    if (digest.finishHex() != object.sha256) {
      throw ReleaseError(object.file.string() + " changed while it was being published");
    }
    if (::fsync(out.get()) != 0) {
      fail("cannot make durable", temporary, errno);
    }
    kept = true;
  }

  fs::path root_;
};

}  // namespace

std::unique_ptr<PublishDestination> folderDestination(const std::filesystem::path& root) {
  return std::make_unique<FolderDestination>(root);
}

}  // namespace corvane::release_tool
