/*
 * Turns an open bundle folder into a list of its folders, files, links and nested code, ordered by
 * path. A depth-first walk hands each regular file to a hashing batch and leaves its entry's value
 * empty. Once the batch is done the digests are filled in, then the links are resolved, and only
 * then is the list sorted, because the pairs that tie digests to entries are indexes into the
 * unsorted list. Lookup by path is a binary search that depends on that final order.
 */
#include "platform/codesign/bundle_inventory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/codesign/code_signature_error.h"
#include "platform/codesign/file_hashing_pool.h"
#include "platform/files/folder_names.h"
#include "platform/files/unique_fd.h"
#include "platform/links/link_containment.h"

namespace corvane::platform {
namespace {

// Deep enough for any real bundle, shallow enough that the open folders stay few.
constexpr std::size_t maximumDepth = 128;

[[noreturn]] void failOn(const std::string& path, const std::string& what) {
  throw CodeSignatureError(path + ": " + what);
}
[[noreturn]] void failWithErrno(const std::string& path, const char* action) {
  // Copied before the message is built, since the string work may allocate and change errno.
  const int error = errno;
  throw CodeSignatureError(path + ": cannot " + action + ": " + std::strerror(error), error);
}

class Walker {
 public:
  Walker(int rootFd, const NestedCodeDigest& nestedDigest, FileHashingPool& hashing)
      : rootFd_(rootFd), nestedDigest_(nestedDigest), digests_(hashing) {}

  ResourceList run() {
    walk(rootFd_, "", 0);
    digests_.wait();
    // In the walk's order, so that the first unreadable file is the one reported.
    for (const auto& [entry, file] : hashedFiles_) {
      auto& digest = digests_.digest(file);
      if (!digest) {
        // failWithErrno takes its reason from errno, so the number kept for this file is put back
        // there first.
        errno = digests_.errorNumber(file);
        failWithErrno(entries_[entry].path, "read");
      }
      entries_[entry].value = *digest;
    }
    for (const auto& entry : entries_) {
      if (entry.kind != ResourceEntry::Kind::link) {
        continue;
      }
      // A bundle is moved after it is verified: an absolute target cannot be known to stay in it.
      const auto destination = resolveLink(rootFd_, entry.path, entry.value, std::nullopt);
      if (destination != LinkDestination::inside) {
        failOn(entry.path, std::string("link to \"") + entry.value + "\" " + describe(destination));
      }
    }
    // The walk's order is not path order: it yields "a", "a/b", "a.txt", while by path "a.txt"
    // comes before "a/b" because '.' sorts below '/'. Sorting any earlier would make the indexes
    // in hashedFiles_ point at the wrong entries.
    std::sort(entries_.begin(), entries_.end(),
              [](const ResourceEntry& a, const ResourceEntry& b) { return a.path < b.path; });
    return ResourceList{std::move(entries_)};
  }

 private:
  static std::vector<std::string> namesIn(int folderFd, const std::string& path) {
    // folderNames takes over the descriptor it is given, so it gets a second one; the walk still
    // needs folderFd to reach the items by name.
    UniqueFd copy(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy) {
      failWithErrno(path.empty() ? "." : path, "open the folder");
    }
    auto names = folderNames(std::move(copy));
    if (!names) {
      failWithErrno(path.empty() ? "." : path, "list the folder");
    }
    // A file system lists names in no promised order; sorting makes the walk, and so the first
    // failure it meets, the same on each run.
    std::sort(names->begin(), names->end());
    return std::move(*names);
  }

  static bool isNestedCodeLocation(const std::string& path) {
    // Contents/<folder>/...: at least one level below one of the folders.
    constexpr std::string_view contents = "Contents/";
    if (!std::string_view(path).starts_with(contents)) {
      return false;
    }
    const std::string_view rest = std::string_view(path).substr(contents.size());
    const auto slash = rest.find('/');
    // "Contents/Frameworks" stops here, as nothing follows the folder's name.
    // "Contents/Frameworks/A/B" passes with "Frameworks" as its folder, so deeper levels count
    // too.
    if (slash == std::string_view::npos) {
      return false;
    }
    const std::string_view folder = rest.substr(0, slash);
    return std::find(std::begin(nestedCodeFolders), std::end(nestedCodeFolders), folder) !=
           std::end(nestedCodeFolders);
  }

  // Neither Contents nor Info.plist may be a link here. Any failure, a missing folder included,
  // gives false, and the caller then walks the folder as an ordinary one.
  static bool holdsInfoPlist(int folderFd) {
    UniqueFd contents(
        ::openat(folderFd, "Contents", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    return contents && ::fstatat(contents.get(), "Info.plist", &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
  }

  // The prefix is empty at the root, so paths come out relative and without a leading slash. Each
  // level keeps its descriptor open while the levels below it are walked.
  void walk(int folderFd, const std::string& prefix, std::size_t depth) {
    if (depth > maximumDepth) {
      failOn(prefix, "folders nest too deeply");
    }
    for (const auto& name : namesIn(folderFd, prefix)) {
      // Only the folder directly in the outer Contents is left out, since it holds the list
      // itself; one of the same name elsewhere is recorded like any other.
      if (prefix == "Contents" && name == codeSignatureFolder) {
        continue;
      }
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      struct stat status {};
      if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        failWithErrno(path, "examine");
      }
      if (S_ISREG(status.st_mode)) {
        // The size is read before the entry is pushed, so it is the index the entry is about to
        // get; the two statements must stay in this order.
        hashedFiles_.emplace_back(entries_.size(),
                                  digests_.add(openChecked(folderFd, name, path, status)));
        entries_.push_back({ResourceEntry::Kind::file, path, ""});  // the digest comes later
      } else if (S_ISLNK(status.st_mode)) {
        entries_.push_back({ResourceEntry::Kind::link, path, linkTarget(folderFd, name, path)});
      } else if (S_ISDIR(status.st_mode)) {
        UniqueFd child(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!child || ::fstat(child.get(), &opened) != 0) {
          failWithErrno(path, "open the folder");
        }
        // The name could come to mean another folder between the examination and the opening;
        // equal inode and device show that both saw the same one.
        if (opened.st_ino != status.st_ino || opened.st_dev != status.st_dev) {
          failOn(path, "changed while it was read");
        }
        if (isNestedCodeLocation(path) && holdsInfoPlist(child.get())) {
          entries_.push_back({ResourceEntry::Kind::nested, path, nestedDigest_(path)});
          continue;
        }
        entries_.push_back({ResourceEntry::Kind::directory, path, ""});
        walk(child.get(), path, depth + 1);
      } else {
        failOn(path, "not a regular file, folder or link");
      }
    }
  }

  // The regular file examined as `status`, opened for hashing; the same file, or a failure.
  static UniqueFd openChecked(int folderFd, const std::string& name, const std::string& path,
                              const struct stat& status) {
    // Should a pipe have taken the file's place, O_NONBLOCK keeps the open from waiting for a
    // writer, and the type check below then refuses it.
    UniqueFd file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0) {
      failWithErrno(path, "open");
    }
    if (opened.st_ino != status.st_ino || opened.st_dev != status.st_dev ||
        !S_ISREG(opened.st_mode)) {
      failOn(path, "changed while it was read");
    }
    return file;
  }

  static std::string linkTarget(int folderFd, const std::string& name, const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
    if (length < 0) {
      failWithErrno(path, "read the link");
    }
    // readlinkat cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is refused.
    if (static_cast<std::size_t>(length) >= target.size()) {
      failOn(path, "link target too long");
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
  }

  int rootFd_;
  const NestedCodeDigest& nestedDigest_;
  std::vector<ResourceEntry> entries_;
  // Each hashed file: its index in `entries_` and in `digests_`.
  std::vector<std::pair<std::size_t, std::size_t>> hashedFiles_;
  FileHashBatch digests_;  // last: waits for its files before the fields above go
};

}  // namespace

ResourceList inventoryOf(int rootFd, const NestedCodeDigest& nestedDigest,
                         FileHashingPool& hashing) {
  return Walker(rootFd, nestedDigest, hashing).run();
}

const ResourceEntry* findEntry(const ResourceList& list, std::string_view path) {
  const auto found = std::lower_bound(
      list.entries.begin(), list.entries.end(), path,
      [](const ResourceEntry& entry, std::string_view wanted) { return entry.path < wanted; });
  // lower_bound gives the first path not below the wanted one, which may be a different path: a
  // search for "Contents/M" can land on "Contents/MacOS".
  return found != list.entries.end() && found->path == path ? &*found : nullptr;
}

}  // namespace corvane::platform
