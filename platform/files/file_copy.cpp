/*
 * Copies an open regular file into a newly created one, trying the cheapest means first: a clone,
 * then copy_file_range, then reads and writes. The offset reached in the source passes from one
 * stage to the next, and the copy's own file position advances with it, so a fallback resumes
 * where the kernel stopped. Errors travel up with the side they belong to, and copyFileInto
 * removes the partial copy before it throws.
 */
#include "platform/files/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/errors.h"
#include "platform/files/unique_fd.h"
#include "platform/files/write_all.h"

namespace corvane::platform {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Errors of copy_file_range that say only that this pair of files cannot use it.
bool kernelCopyUnavailable(int error) {
  // Errors outside this list, such as EIO or ENOSPC, are real failures and end the copy instead of
  // starting the fallback.
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF;
}

// Where a failed copy's error lies: the source's reads, or the copy's writes.
struct CopyFailure {
  int error;
  bool fromWriting;
};

std::optional<CopyFailure> copyByReading(int source, int copy, off_t from) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    // pread takes an explicit offset, so the source descriptor's own position neither matters nor
    // moves.
    const ssize_t got = ::pread(source, buffer.data(), buffer.size(), from);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return CopyFailure{errno, false};
    }
    if (got == 0) {
      return std::nullopt;
    }
    if (const int error =
            writeAll(copy, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        error != 0) {
      return CopyFailure{error, true};
    }
    from += got;
  }
}

std::optional<CopyFailure> copyContent(int source, int copy, std::int64_t size) {
  // Any clone failure just leads to the next method. A successful clone shares the whole file, so
  // nothing remains to copy.
  if (size > 0 && ::ioctl(copy, FICLONE, source) == 0) {
    return std::nullopt;
  }
  off_t from = 0;
  while (from < size) {
    const ssize_t copied =
        ::copy_file_range(source, &from, copy, nullptr, static_cast<std::size_t>(size - from), 0);
    if (copied < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (kernelCopyUnavailable(errno)) {
        break;
      }
      // The kernel does not say which side failed; a full volume or quota is the copy's.
      return CopyFailure{errno, errno == ENOSPC || errno == EDQUOT || errno == EFBIG};
    }
    if (copied == 0) {
      return std::nullopt;  // the source is shorter than it was: the caller's check sees it
    }
  }
  // Also runs after the loop has copied all `size` bytes: it reads on to the end of the file,
  // which picks up data appended meanwhile and content of files that report size 0.
  return copyByReading(source, copy, from);
}

}  // namespace

std::optional<FileState> regularFileState(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // The inode change time cannot be set through futimens, so it reveals a rewrite of equal size
  // whose modification time was put back.
  return FileState{status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
                   nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

void copyFileInto(int source, const std::filesystem::path& shownSource, int folderFd,
                  const std::string& name, mode_t mode, std::optional<std::int64_t> modified,
                  const std::filesystem::path& shownCopy) {
  const auto state = regularFileState(source);
  if (!state) {
    throw FileSystemError(EINVAL, false, "copy from", shownSource);
  }
  // The mode governs later opens, not this descriptor, so even a copy created as 0444 can be
  // written here.
  UniqueFd copy(::openat(folderFd, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (!copy) {
    throw FileSystemError(errno, true, "create", shownCopy);
  }
  auto failure = copyContent(source, copy.get(), state->size);
  if (!failure && modified) {
    const timespec times[2] = {{static_cast<time_t>(*modified), 0},
                               {static_cast<time_t>(*modified), 0}};
    // Comes after the content, because each write would set the modification time anew. The access
    // time gets the same value.
    if (::futimens(copy.get(), times) != 0) {
      failure = CopyFailure{errno, true};
    }
  }
  // Reached only once openat has created the file, so the removal cannot hit an item that was
  // there before.
  if (failure) {
    ::unlinkat(folderFd, name.c_str(), 0);
    // Uses the error number saved in `failure`, since unlinkat may have changed errno.
    throw FileSystemError(failure->error, failure->fromWriting,
                          failure->fromWriting ? "copy to" : "copy from",
                          failure->fromWriting ? shownCopy : shownSource);
  }
}

}  // namespace corvane::platform
