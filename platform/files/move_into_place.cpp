#include "platform/files/move_into_place.h"

#include <cerrno>
#include <system_error>

#include "foundation/errors.h"
#include "platform/files/durability.h"
#include "platform/files/item_kind.h"
#include "platform/files/remove_tree.h"

namespace corvane::platform {

bool moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (itemKindAt(to) != ItemKind::nothing) {  // a dangling link is in the way too
    removeTree(to);
  }
  flushToDisk(from);
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error.value() != EXDEV) {
    if (error) {
      throw FileSystemError(error.value(), true, "move", to);
    }
    flushToDisk(to.parent_path());
    return true;
  }
  // Another volume: a copy; the caller's temporary file goes with its folder.
  error.clear();
  std::filesystem::copy_file(from, to, error);
  if (error) {
    std::error_code ignored;  // a partial copy is no use to anyone
    std::filesystem::remove(to, ignored);
    throw FileSystemError(error.value(), true, "move", to);
  }
  flushToDisk(to);
  flushToDisk(to.parent_path());
  return false;
}

}  // namespace corvane::platform
