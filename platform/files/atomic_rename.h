// The two atomic renames of placement: exchanging two existing items, and moving an item to a
// name that must not exist yet.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::platform {

enum class RenameMode {
  exchange,   // both must exist; afterwards each path holds the other's item
  exclusive,  // fails with EEXIST when anything is at `to`
};

// One renameat2 call; neither path's final link is followed. Throws FileSystemError (from
// writing) with its error number, naming both paths.
void renameAtomically(const std::filesystem::path& from, const std::filesystem::path& to,
                      RenameMode mode);

// The same between the item `fromName` in the folder open at `fromFolder` and `toName` in
// `toFolder`: the folders are the ones opened, whatever is at their paths now. `shownFrom` and
// `shownTo` name the items in the error.
void renameAtomically(int fromFolder, const std::string& fromName, int toFolder,
                      const std::string& toName, RenameMode mode,
                      const std::filesystem::path& shownFrom, const std::filesystem::path& shownTo);

}  // namespace corvane::platform
