// The folders an attempt works in: private directories for the working area and the staging
// directory, and the free-space check before each stage that fills a volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/locking/locked_directory.h"
#include "platform/system_services.h"

namespace corvane {

// The name of every private directory, working or staging, begins with this.
inline constexpr std::string_view privateDirectoryPrefix = ".corvane-install-";
// A working directory goes by this name until its lock is held.
inline constexpr std::string_view pendingDirectoryPrefix = ".corvane-pending-";

// A new directory ".corvane-install-<UUID>" with mode 0700 in an existing parent.
std::filesystem::path makePrivateDirectory(const std::filesystem::path& parent);

// The working directory: a private directory as above, locked by the returned object for as long
// as it lives, and renamed to its final name only once locked, so that another installer's sweep
// of abandoned working directories (which takes the lock first) never takes a live one.
platform::LockedDirectory makeWorkingDirectory(const std::filesystem::path& parent);

// Returns only when the volume holding `directory` has `bytes` plus 64 MiB available; fails
// with `insufficientSpace` when it has not, `failed` when the system gives no figure.
void checkSpace(const platform::SystemServices& system, const std::filesystem::path& directory,
                std::int64_t bytes);

}  // namespace corvane
