// The free space of a volume as the installing user may use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvane::platform {

// Bytes available to unprivileged users on the file system holding `path` (blocks reserved for
// the superuser do not count); nothing when the file system reports no block size. Throws
// FileSystemError (not from writing) when the file system cannot be queried.
std::optional<std::int64_t> availableBytes(const std::filesystem::path& path);

}  // namespace corvane::platform
