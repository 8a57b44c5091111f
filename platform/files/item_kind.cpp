/*
 * Sorts the result of one lstat call; only ENOENT and ENOTDIR count as absence, so `unknown` must
 * not be taken for a free name.
 */
#include "platform/files/item_kind.h"

#include <sys/stat.h>

#include <cerrno>

namespace corvane::platform {

ItemKind itemKindAt(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? ItemKind::nothing : ItemKind::unknown;
  }
  return S_ISDIR(status.st_mode) ? ItemKind::directory : ItemKind::other;
}

}  // namespace corvane::platform
