#include "platform/files/private_working_directory.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "foundation/errors.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {

void runInPrivateWorkingDirectory(const std::filesystem::path& directory,
                                  const std::function<void()>& work) {
  // Opened before the thread starts, and never through a link, so that the folder the work
  // starts in is the one the caller named.
  const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    throw FileSystemError(errno, false, "open", directory);
  }
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      // Without CLONE_FS the thread shares the working directory and the umask with the whole
      // process; after it, fchdir and any umask() the work makes stay on this thread.
      if (::unshare(CLONE_FS) != 0) {
        throw FileSystemError(errno, false, "unshare", directory);
      }
      if (::fchdir(folder.get()) != 0) {
        throw FileSystemError(errno, false, "fchdir", directory);
      }
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace corvane::platform
