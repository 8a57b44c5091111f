// What is at a path, looked at without following a link at its last component.
#pragma once

#include <filesystem>

namespace corvane::platform {

enum class ItemKind {
  nothing,    // no item by that name (or a folder on the way is missing)
  directory,  // a real folder
  other,      // a file, a link (to anything), a device, ...
  unknown,    // the item could not be looked at (no search right on a folder above, ...)
};

ItemKind itemKindAt(const std::filesystem::path& path);

}  // namespace corvane::platform
