#include "platform/files/folder_names.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

namespace corvane::platform {
namespace {

struct DirectoryStreamClose {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

std::optional<std::vector<std::string>> folderNames(UniqueFd folder) {
  if (!folder) {
    return std::nullopt;  // errno is still the failed open's
  }
  std::unique_ptr<DIR, DirectoryStreamClose> stream(::fdopendir(folder.get()));
  if (!stream) {
    return std::nullopt;  // `folder` still owns the descriptor and closes it
  }
  folder.release();  // the stream owns it now
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return std::nullopt;
      }
      return names;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
}

}  // namespace corvane::platform
