/*
 * Reads up to executableHeaderBytes from the start of the bundle's main executable and passes
 * them, with the file's full size, to architecturesOfHeader, which does all the interpreting.
 */
#include "platform/executable/executable_architectures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/executable/executable_header.h"

namespace corvane::platform {

std::optional<std::vector<std::int32_t>> executableArchitectures(const Bundle& bundle) {
  const auto name = bundle.stringValue("CFBundleExecutable");
  if (!bundle.executableURL() || !name) {
    return std::nullopt;
  }
  const UniqueFd file = bundle.openContents(std::filesystem::path("Contents") / "MacOS" / *name);
  struct stat status {};
  // The type and size come from the open descriptor, so they describe the same file that is read
  // below.
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::array<std::byte, executableHeaderBytes> header{};
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so reading goes on from done until the buffer is full
  // or the file ends.
  while (done < header.size()) {
    const ssize_t got =
        ::pread(file.get(), header.data() + done, header.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // Only the bytes read are passed on, so the zeros filling the buffer after a short file are not
  // taken for header fields.
  return architecturesOfHeader(std::span<const std::byte>(header.data(), done),
                               static_cast<std::uint64_t>(status.st_size));
}

}  // namespace corvane::platform
