// Making a folder the installer needs when it is not there yet, owned by the effective user, or,
// for a run as root in another user's folder, by that user (platform/files/ownership.h).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace corvane::platform {

// Makes `folder` (its last component only; the parent must exist) with exactly `mode`, whatever
// the umask, unless something is already there. True when it made the folder. Whatever is there
// already is left alone, link or not: opening it decides whether it serves. Throws
// FileSystemError (from writing) when the folder cannot be made.
bool makeFolderIfMissing(const std::filesystem::path& folder, mode_t mode);

// The same for every missing component of the absolute `folder`, each made with `mode`.
void makeFolderTreeIfMissing(const std::filesystem::path& folder, mode_t mode);

}  // namespace corvane::platform
