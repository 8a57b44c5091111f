/*
 * Reads a bundle's file in two steps: the opener resolves the path below the folder and lets only
 * regular files through, answering a refusal with an empty descriptor and errno set, which is
 * handed on to the reader.
 */
#include "platform/codesign/bundle_files.h"

#include "platform/files/read_regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/open_beneath.h"

namespace corvane::platform {
namespace {

// The regular file at `relative`, opened read-only with no link followed anywhere on the way.
UniqueFd openRegularFileAt(int directoryFd, const std::filesystem::path& relative) {
  const auto name = relative.filename();
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return {};
  }
  UniqueFd file = openItemBeneath(directoryFd, relative);
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0) {
    return {};
  }
  // The type is taken from the open descriptor, so it holds for the very file that is read.
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return {};
  }
  return file;
}

}  // namespace

std::string readFileAt(int directoryFd, const std::filesystem::path& relative, std::size_t limit) {
  return readRegularFile(openRegularFileAt(directoryFd, relative), limit, relative);
}

}  // namespace corvane::platform
