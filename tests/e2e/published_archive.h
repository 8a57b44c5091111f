// A release whose archive is whatever ZIP a test made, published with the manifest that
// describes it (size and digest match), so that the installer gets past the digest check.
#pragma once

#include <filesystem>
#include <string>

#include "tests/e2e/release_world.h"

namespace corvane::testing {

void publishArchive(const ReleaseWorld& world, const std::filesystem::path& zip,
                    const std::string& version, const std::string& storage);

}  // namespace corvane::testing
