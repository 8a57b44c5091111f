/*
 * Puts written data on disk at three scopes: a whole file system, one tree, or one file whose
 * writeback is merely started. For a tree, a walk sorts the items into files and folders, threads
 * share out the files, and the folders follow once those threads have ended without an error.
 */
#include "platform/files/tree_durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files/unique_fd.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

int flushOne(const fs::path& item, bool dataOnly) {
  const UniqueFd fd(::open(item.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return errno;
  }
  const int result = dataOnly ? ::fdatasync(fd.get()) : ::fsync(fd.get());
  return result == 0 ? 0 : errno;
}

}  // namespace

int flushFileSystemOf(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    return errno;
  }
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

int flushTree(const fs::path& root, std::size_t workers) {
  std::vector<fs::path> files;
  // The walk does not yield the root itself, so it is entered here.
  std::vector<fs::path> folders{root};
  std::error_code error;
  for (fs::recursive_directory_iterator walk(root, error), end; !error && walk != end;
       walk.increment(error)) {
    const fs::file_status status = walk->symlink_status(error);
    if (error) {
      break;
    }
    if (fs::is_regular_file(status)) {
      files.push_back(walk->path());
    } else if (fs::is_directory(status)) {
      folders.push_back(walk->path());
    }
  }
  if (error) {
    return error.value();
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> firstError{0};
  {
    std::vector<std::jthread> threads;
    for (std::size_t worker = 0; worker < std::max<std::size_t>(workers, 1); ++worker) {
      threads.emplace_back([&] {
        // Each index is handed out once: with 3 files and 2 workers, 0, 1 and 2 are flushed, and 3
        // and 4 end the two loops.
        for (std::size_t at = next++; at < files.size(); at = next++) {
          if (const int failed = flushOne(files[at], true); failed != 0) {
            int none = 0;
            // Succeeds only while the value is still 0, so a later failure does not replace the
            // first.
            firstError.compare_exchange_strong(none, failed);
          }
        }
      });
    }
  }
  // The threads were joined at the end of the block above, so the value is final.
  if (firstError != 0) {
    return firstError;
  }
  // The deepest first: a folder's entry in its parent goes after what it holds.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    // A parent's path is a prefix of its child's and so shorter: "r/a/b" (5) sorts before "r/a"
    // (3).
    return a.string().size() > b.string().size();
  });
  for (const fs::path& folder : folders) {
    if (const int failed = flushOne(folder, false); failed != 0) {
      return failed;
    }
  }
  return 0;
}

int startWriteback(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return errno;
  }
  // A length of 0 means up to the end of the file.
  return ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

}  // namespace corvane::platform
