// The folders an attempt works in: private directories for the working area and the staging
// directory, and the free-space check before each stage that fills a volume.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/system_services.h"

namespace corvane {

// A new directory ".corvane-install-<UUID>" with mode 0700 in an existing parent.
std::filesystem::path makePrivateDirectory(const std::filesystem::path& parent);

// Returns only when the volume holding `directory` has `bytes` plus 64 MiB available; fails
// with `insufficientSpace` when it has not, `failed` when the system gives no figure.
void checkSpace(const platform::SystemServices& system, const std::filesystem::path& directory,
                std::int64_t bytes);

}  // namespace corvane
